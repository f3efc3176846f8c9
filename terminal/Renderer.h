#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "terminal/Charset.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

QColor ToQColor(Colour c);

// Draws the grid and the cursor bar into a backing image that the display widget blits.
//
// The worker keeps writing the grid while this draws, so cells are copied out under the
// grid's lock and drawn after it is released: the lock is never held while painting.
class Renderer {
 public:
  static constexpr Colour kCursorColour = 0x000000FF;
  static constexpr int kMargin = 2;
  static constexpr int kCursorRows = 3;

  explicit Renderer(ScreenGrid& grid);

  // The display font: name, height and the style it was chosen with. Cells set their own
  // style over it.
  void SetFont(const QFont& font, int cellWidth, int cellHeight);
  // A new, white backing image of the display's size.
  void Resize(QSize size);
  const QImage& Image() const { return image_; }

  void DrawCell(QPainter& painter, int col, int row, const ScreenCell& cell);
  void DrawCursor(QPainter& painter, int col, int row);

  // The full repaint: every cell and the cursor, leaving the Dirty marks for the next tick.
  void DisplayPaint();
  // The tick's drawing: the dirty cells and the last row, whose marks it clears, then the
  // cursor. Returns the area whose pixels changed, so an idle tick shows nothing anew.
  QRect PaintChanges();

  QRect CellRect(int col, int row) const;

  // Cells this answers true for are drawn with text and background colours swapped. It is
  // asked on the main thread, without the grid's lock.
  void SetSelectedQuery(std::function<bool(int col, int row)> selected) {
    selected_ = std::move(selected);
  }

 private:
  struct PendingCell {
    int col;
    int row;
    ScreenCell cell;
  };
  static constexpr int kCellCount = ScreenGrid::kColumns * ScreenGrid::kRows;
  static constexpr int kStyleVariants = 16;

  // What the image shows in a cell: its look and whether the cursor bar lies over it.
  struct ShownCell {
    ScreenCell cell;
    bool bar;
  };
  static bool SameLook(const ScreenCell& a, const ScreenCell& b) {
    return a.Ch == b.Ch && a.Style == b.Style && a.Fg == b.Fg && a.Bg == b.Bg;
  }

  QRect DrawPending();
  QRect Show(int col, int row, const ScreenCell& cell, bool bar);

  ScreenGrid& grid_;
  std::function<bool(int col, int row)> selected_;
  QImage image_;
  std::array<QFont, kStyleVariants> fonts_;
  std::array<int, kStyleVariants> ascents_{};
  int cellWidth_ = 1;
  int cellHeight_ = 1;
  std::vector<PendingCell> pending_;  // sized once; a tick allocates nothing
  std::array<std::array<ShownCell, ScreenGrid::kColumns>, ScreenGrid::kRows> shown_{};
};

}  // namespace marlin
