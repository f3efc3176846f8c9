/*
 * Paints grid cells into a backing image and works out which area of it came to look different.
 * DisplayPaint and PaintChanges copy cells into pending_ under the grid's lock, and DrawPending
 * then paints the copies without it. shown_ remembers the look last painted in each cell, so a
 * cell painted again unchanged adds nothing to the reported area. SetFont and Resize come first,
 * since they supply the fonts, the cell size and the image.
 */
#include "terminal/Renderer.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <mutex>

namespace marlin {

namespace {

// A colour no cell can have (colours keep their high byte 0): the look of a cell not drawn.
constexpr ScreenCell kNeverDrawn{0, 0, 0xFF000000, 0xFF000000, false};
}  // namespace

// Red is the lowest byte: 0x000000FF, the cursor's colour, becomes (255, 0, 0).
QColor ToQColor(Colour c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

Renderer::Renderer(ScreenGrid& grid) : grid_(grid) {
  pending_.reserve(kCellCount);
}

void Renderer::SetFont(const QFont& font, int cellWidth, int cellHeight) {
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  // The index is itself the combination of style bits, so DrawCell can use a cell's masked style
  // directly. All four attributes are set either way, which overrides those the chosen font came
  // with.
  for (int style = 0; style < kStyleVariants; ++style) {
    QFont& f = fonts_[style];
    f = font;
    f.setBold(style & kStyleBold);
    f.setItalic(style & kStyleItalic);
    f.setUnderline(style & kStyleUnderline);
    f.setStrikeOut(style & kStyleStrikeOut);
    ascents_[style] = QFontMetrics(f).ascent();
  }
}

void Renderer::Resize(QSize size) {
  image_ = QImage(size, QImage::Format_RGB32);
  image_.fill(Qt::white);
  // The new image holds no cells yet, so every entry gets a look that no cell can match, and the
  // first drawing of each cell counts as a change.
  for (auto& row : shown_) row.fill(ShownCell{kNeverDrawn, false});
}

QRect Renderer::CellRect(int col, int row) const {
  return QRect(kMargin + col * cellWidth_, kMargin + row * cellHeight_, cellWidth_, cellHeight_);
}

void Renderer::DrawCell(QPainter& painter, int col, int row, const ScreenCell& cell) {
  // Only the four style bits that the platform font knows select a variant.
  const int style = static_cast<int>(cell.Style & (kStyleVariants - 1));
  const QRect rect = CellRect(col, row);
  painter.fillRect(rect, ToQColor(cell.Bg));
  if (cell.Ch == 0) return;
  painter.setFont(fonts_[style]);
  painter.setPen(ToQColor(cell.Fg));
  // drawText takes the baseline, not the top of the cell, hence the ascent of the same font
  // variant.
  painter.drawText(rect.x(), rect.y() + ascents_[style], QString(QChar(GlyphOfByte(cell.Ch))));
}

void Renderer::DrawCursor(QPainter& painter, int col, int row) {
  const QRect cell = CellRect(col, row);
  painter.fillRect(
      QRect(cell.x(), cell.y() + cellHeight_ - kCursorRows, cellWidth_ - 1, kCursorRows),
      ToQColor(kCursorColour));
}

void Renderer::DisplayPaint() {
  pending_.clear();
  {
    std::lock_guard lock(grid_.Mutex());
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      for (int col = 0; col < ScreenGrid::kColumns; ++col) {
        pending_.push_back({col, row, grid_.Cell(col, row)});
      }
    }
  }
  DrawPending();
}

QRect Renderer::PaintChanges() {
  pending_.clear();
  {
    std::lock_guard lock(grid_.Mutex());
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      for (int row = 0; row < ScreenGrid::kRows; ++row) {
        ScreenCell& cell = grid_.Cell(col, row);
        if (cell.Dirty || row == ScreenGrid::kRows - 1) {
          pending_.push_back({col, row, cell});
          // Cleared under the same lock as the copy: a mark set after the lock is released
          // survives for the next tick.
          cell.Dirty = false;
        }
      }
    }
  }
  return DrawPending();
}

QRect Renderer::DrawPending() {
  if (image_.isNull()) return {};
  const int cursorCol = grid_.ShownCol;
  const int cursorRow = grid_.ShownRow;
  QPainter painter(&image_);
  QRect changed;
  for (const PendingCell& p : pending_) {
    ScreenCell look = p.cell;
    if (selected_ && selected_(p.col, p.row)) std::swap(look.Fg, look.Bg);
    DrawCell(painter, p.col, p.row, look);
    changed |= Show(p.col, p.row, look, p.col == cursorCol && p.row == cursorRow);
  }
  // The bar comes after the cells, whose background fill would cover it. A bar at the cursor's
  // former place goes away only when that cell is among the pending ones.
  DrawCursor(painter, cursorCol, cursorRow);
  if (cursorCol >= 0 && cursorCol < ScreenGrid::kColumns && cursorRow >= 0 &&
      cursorRow < ScreenGrid::kRows) {
    // The cursor may have reached a cell that was not pending; its recorded look is kept and only
    // the bar is new. If the cell was pending, the loop has recorded the bar already and this adds
    // nothing. The range check protects the index into shown_.
    changed |= Show(cursorCol, cursorRow, shown_[cursorRow][cursorCol].cell, true);
  }
  return changed;
}

// Records what the image now shows in a cell; returns the cell's rectangle if that differs
// from what it showed before.
QRect Renderer::Show(int col, int row, const ScreenCell& cell, bool bar) {
  ShownCell& shown = shown_[row][col];
  const bool same = SameLook(shown.cell, cell) && shown.bar == bar;
  shown = ShownCell{cell, bar};
  return same ? QRect() : CellRect(col, row);
}

}  // namespace marlin
