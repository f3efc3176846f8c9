#include "app/Renderer.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <mutex>

namespace marlin {

namespace {

// How far right the second impression of a bold glyph lies, in logical pixels.
constexpr qreal kOverstrikeOffset = 1.0;

}  // namespace

QColor ToQColor(Colour c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

Renderer::Renderer(ScreenGrid& grid) : grid_(grid) {
  pending_.reserve(kCellCount);
}

void Renderer::SetFont(const QFont& font, int cellWidth, int cellHeight) {
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  ascent_ = QFontMetrics(font).ascent();
  for (int style = 0; style < kStyleVariants; ++style) {
    Variant& v = variants_[style];
    v.font = font;
    // A style name would pick its face whatever the style bits ask for.
    v.font.setStyleName(QString());
    v.font.setBold(style & kStyleBold);
    v.font.setItalic(style & kStyleItalic);
    v.font.setUnderline(style & kStyleUnderline);
    v.font.setStrikeOut(style & kStyleStrikeOut);
    v.raw = QRawFont::fromFont(v.font);
    // The face that a bold request found reports itself bold even where it is the regular
    // face again; that it is the same face as without bold gives it away.
    v.overstrike = (style & kStyleBold) && v.raw.isValid() &&
                   v.raw.styleName() == variants_[style & ~kStyleBold].raw.styleName();
    v.run = QGlyphRun();
    v.run.setRawFont(v.raw);
    v.run.setUnderline(style & kStyleUnderline);
    v.run.setStrikeOut(style & kStyleStrikeOut);
    for (int b = 0; b < kByteValues; ++b) {
      const QChar glyph(GlyphOfByte(static_cast<std::uint8_t>(b)));
      quint32 index = 0;
      int count = 1;
      if (v.raw.isValid() && v.raw.glyphIndexesForChars(&glyph, 1, &index, &count) && count == 1) {
        v.glyphs[b] = index;
      } else {
        v.glyphs[b] = 0;
      }
    }
  }
}

void Renderer::Resize(QSize size, qreal devicePixelRatio) {
  image_ = QImage(size * devicePixelRatio, QImage::Format_RGB32);
  image_.setDevicePixelRatio(devicePixelRatio);
  image_.fill(Qt::white);
  for (auto& row : shown_) row.fill(ShownCell{kNeverDrawn, false});
}

QRect Renderer::CellRect(int col, int row) const {
  return QRect(kMargin + col * cellWidth_, kMargin + row * cellHeight_, cellWidth_, cellHeight_);
}

Renderer::Look Renderer::LookOf(const ScreenCell& cell) {
  // Only the four style bits that the platform font knows select a variant.
  return Look{cell.Ch, static_cast<int>(cell.Style & (kStyleVariants - 1)), cell.Fg, cell.Bg};
}

void Renderer::DrawCell(QPainter& painter, int col, int row, const ScreenCell& cell) {
  const Look look = LookOf(cell);
  const QRect rect = CellRect(col, row);
  painter.fillRect(rect, ToQColor(look.bg));
  if (look.ch == 0) return;
  const Variant& v = variants_[look.style];
  painter.setFont(v.font);
  painter.setPen(ToQColor(look.fg));
  painter.drawText(rect.x(), rect.y() + ascent_, QString(QChar(GlyphOfByte(look.ch))));
}

void Renderer::DrawCursor(QPainter& painter, int col, int row) {
  const QRect cell = CellRect(col, row);
  painter.fillRect(
      QRect(cell.x(), cell.y() + cellHeight_ - kCursorRows, cellWidth_ - 1, kCursorRows),
      ToQColor(kCursorColour));
}

void Renderer::CollectAll() {
  pending_.clear();
  showsView_ = ViewBack();
  cursorShift_ = showsView_ ? view_->Offset() : 0;
  if (showsView_) {
    view_->CopyRows(grid_, viewRows_);
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      for (int col = 0; col < ScreenGrid::kColumns; ++col) {
        pending_.push_back({col, row, viewRows_[row][col]});
      }
    }
    return;
  }
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      pending_.push_back({col, row, grid_.Cell(col, row)});
    }
  }
}

void Renderer::DisplayPaint() {
  {
    std::lock_guard lock(grid_.Mutex());
    CollectAll();
  }
  for (auto& row : shown_) row.fill(ShownCell{kNeverDrawn, false});
  DrawPending();
}

QRect Renderer::PaintChanges() {
  pending_.clear();
  {
    std::lock_guard lock(grid_.Mutex());
    // The view's rows, or the live screen coming back in place of them: every cell is
    // compared with what the image shows, and only those that differ are drawn.
    if (showsView_ || ViewBack()) {
      CollectAll();
      if (!showsView_) {
        for (const PendingCell& p : pending_) grid_.Cell(p.col, p.row).Dirty = false;
      }
    } else {
      CollectChanges();
    }
  }
  return DrawPending();
}

void Renderer::CollectChanges() {
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      ScreenCell& cell = grid_.Cell(col, row);
      if (cell.Dirty || row == ScreenGrid::kRows - 1) {
        pending_.push_back({col, row, cell});
        cell.Dirty = false;
      }
    }
  }
}

// Cells that still show what they should are left alone; the rest are drawn row by row in
// runs of the same face and colours. The cursor bar goes over its cell last.
QRect Renderer::DrawPending() {
  if (image_.isNull()) return {};
  const CursorPos shown = grid_.ShownCursor();
  const int cursorCol = shown.col;
  const int cursorRow = shown.row + cursorShift_;
  bool anyRedraw = false;
  for (const PendingCell& p : pending_) {
    ScreenCell cell = p.cell;
    if (found_ && found_(p.col, p.row)) {
      cell.Fg = kFoundText;
      cell.Bg = kFoundBackground;
    }
    if (selected_ && selected_(p.col, p.row)) std::swap(cell.Fg, cell.Bg);
    const ShownCell now{LookOf(cell), p.col == cursorCol && p.row == cursorRow};
    ShownCell& shown = shown_[p.row][p.col];
    if (shown.look == now.look && shown.bar == now.bar) continue;
    shown = now;
    redraw_[p.row][p.col] = true;
    anyRedraw = true;
  }
  const bool inGrid = cursorCol >= 0 && cursorCol < ScreenGrid::kColumns && cursorRow >= 0 &&
                      cursorRow < ScreenGrid::kRows;
  // A cell drawn this tick loses its bar; one left alone keeps the bar it shows.
  const bool cursorCellDrawn = inGrid && redraw_[cursorRow][cursorCol];
  // An idle tick ends here, without a painter.
  if (!anyRedraw && !(inGrid && !shown_[cursorRow][cursorCol].bar)) return {};
  QPainter painter(&image_);
  QRect changed;
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    auto& marks = redraw_[row];
    for (int col = 0; col < ScreenGrid::kColumns;) {
      if (!marks[col]) {
        ++col;
        continue;
      }
      const Look& look = shown_[row][col].look;
      int last = col;
      while (last + 1 < ScreenGrid::kColumns && marks[last + 1] &&
             SameRunLook(shown_[row][last + 1].look, look)) {
        ++last;
      }
      DrawRun(painter, row, col, last);
      changed |= CellRect(col, row) | CellRect(last, row);
      std::fill(marks.begin() + col, marks.begin() + last + 1, false);
      col = last + 1;
    }
  }
  if (inGrid) {
    ShownCell& shown = shown_[cursorRow][cursorCol];
    if (cursorCellDrawn || !shown.bar) {
      DrawCursor(painter, cursorCol, cursorRow);
      shown.bar = true;
      changed |= CellRect(cursorCol, cursorRow);
    }
  }
  return changed;
}

void Renderer::DrawRun(QPainter& painter, int row, int first, int last) {
  const Look& look = shown_[row][first].look;
  painter.fillRect(CellRect(first, row) | CellRect(last, row), ToQColor(look.bg));
  DrawGlyphs(painter, row, first, last);
}

// Every glyph of the run sits at the left edge of its own cell, whatever the face's advance.
void Renderer::DrawGlyphs(QPainter& painter, int row, int first, int last) {
  const Look& look = shown_[row][first].look;
  Variant& v = variants_[look.style];
  const bool decorated = look.style & (kStyleUnderline | kStyleStrikeOut);
  const int baseline = CellRect(first, row).y() + ascent_;
  painter.setPen(ToQColor(look.fg));
  int count = 0;
  for (int col = first; col <= last; ++col) {
    const std::uint8_t ch = shown_[row][col].look.ch;
    // An empty cell shows its background only; a blank shows ink only when decorated.
    if (ch == 0 || (ch == ' ' && !decorated)) continue;
    const quint32 glyph = v.glyphs[ch];
    if (glyph == 0) {
      // A character the face lacks is left to the toolkit's font fallback.
      DrawCell(painter, col, row, ScreenCell{ch, StyleSet(look.style), look.fg, look.bg, false});
      continue;
    }
    runGlyphs_[count] = glyph;
    runPositions_[count] = QPointF(CellRect(col, row).x(), baseline);
    ++count;
  }
  if (count == 0) return;
  v.run.setRawData(runGlyphs_.data(), runPositions_.data(), count);
  painter.drawGlyphRun(QPointF(0, 0), v.run);
  if (v.overstrike) painter.drawGlyphRun(QPointF(kOverstrikeOffset, 0), v.run);
}

}  // namespace marlin
