#include "app/Renderer.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
  shownTop_.reset();
  current_ = false;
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

std::uint64_t Renderer::TopLine(const ScreenGrid& grid) const {
  const std::uint64_t pushed = grid.History().Pushed();
  if (!ViewBack()) return pushed;
  // The view never shows more of the history than it still holds.
  return pushed - static_cast<std::uint64_t>(std::min(view_->Offset(), grid.History().Size()));
}

void Renderer::CollectAll(ScreenGrid& grid) {
  pending_.clear();
  showsView_ = ViewBack();
  cursorShift_ = showsView_ ? view_->Offset() : 0;
  if (showsView_) {
    view_->CopyRows(grid, viewRows_);
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      for (int col = 0; col < ScreenGrid::kColumns; ++col) {
        pending_.push_back({col, row, viewRows_[row][col]});
      }
    }
    return;
  }
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      pending_.push_back({col, row, grid.Cell(col, row)});
    }
  }
}

void Renderer::DisplayPaint() {
  grid_.With([this](ScreenGrid& grid) {
    CollectAll(grid);
    // Every cell is drawn as it is now: the moves that led here are in it.
    grid.TakeRowMoves();
    shownTop_ = TopLine(grid);
  });
  for (auto& row : shown_) row.fill(ShownCell{kNeverDrawn, false});
  DrawPending();
  current_ = true;
}

QRect Renderer::PaintChanges() {
  pending_.clear();
  std::optional<RowShift> shift;
  grid_.With([&](ScreenGrid& grid) {
    const RowMoves moves = grid.TakeRowMoves();
    const std::uint64_t top = TopLine(grid);
    // The view's rows, or the live screen coming back in place of them, or rows that moved:
    // every cell is compared with what the image shows, and only those that differ are
    // drawn.
    if (showsView_ || ViewBack()) {
      if (shownTop_) {
        shift = RowShift{
            0, ScreenGrid::kRows - 1,
            static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(top - *shownTop_),
                                                      -ScreenGrid::kRows, ScreenGrid::kRows))};
      }
      CollectAll(grid);
    } else if (moves.moved) {
      shift = moves.shift;
      CollectAll(grid);
    } else {
      CollectChanges(grid);
    }
    if (!showsView_) {
      for (const PendingCell& p : pending_) grid.Cell(p.col, p.row).Dirty = false;
    }
    shownTop_ = top;
  });
  const QRect moved = shift ? ShiftRows(*shift) : QRect();
  return moved | DrawPending();
}

// Only where a row's height and the margin are whole device pixels does a moved row look
// exactly as it would drawn in its new place; elsewhere the rows are compared and drawn.
QRect Renderer::ShiftRows(const RowShift& shift) {
  const int height = shift.bottom - shift.top + 1;
  if (shift.rows == 0 || std::abs(shift.rows) >= height || image_.isNull()) return {};
  const qreal ratio = image_.devicePixelRatio();
  const qreal rowPixels = cellHeight_ * ratio;
  const qreal marginPixels = kMargin * ratio;
  if (rowPixels != std::round(rowPixels) || marginPixels != std::round(marginPixels)) return {};
  const int row = static_cast<int>(rowPixels);
  const int bandTop = static_cast<int>(marginPixels) + shift.top * row;
  const int distance = std::abs(shift.rows) * row;
  const int kept = (height - std::abs(shift.rows)) * row;
  const int from = shift.rows > 0 ? bandTop + distance : bandTop;
  const int to = shift.rows > 0 ? bandTop : bandTop + distance;
  const auto bytesPerLine = static_cast<std::size_t>(image_.bytesPerLine());
  std::memmove(image_.scanLine(to), image_.constScanLine(from),
               bytesPerLine * static_cast<std::size_t>(kept));
  // What the image shows moves with its pixels; the rows that came in show nothing known.
  const int keptRows = height - std::abs(shift.rows);
  const int firstKept = shift.rows > 0 ? shift.top : shift.top + std::abs(shift.rows);
  const int fromRow = shift.rows > 0 ? shift.top + shift.rows : shift.top;
  if (shift.rows > 0) {
    std::move(shown_.begin() + fromRow, shown_.begin() + fromRow + keptRows,
              shown_.begin() + firstKept);
  } else {
    std::move_backward(shown_.begin() + fromRow, shown_.begin() + fromRow + keptRows,
                       shown_.begin() + firstKept + keptRows);
  }
  const int firstNew = shift.rows > 0 ? shift.top + keptRows : shift.top;
  for (int r = firstNew; r < firstNew + std::abs(shift.rows); ++r) {
    shown_[r].fill(ShownCell{kNeverDrawn, false});
  }
  return CellRect(0, shift.top) | CellRect(ScreenGrid::kColumns - 1, shift.bottom);
}

void Renderer::CollectChanges(ScreenGrid& grid) {
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      ScreenCell& cell = grid.Cell(col, row);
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
  cellsDrawn_ = 0;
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
    ++cellsDrawn_;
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
