#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "terminal/Charset.h"
#include "terminal/HistoryView.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

QColor ToQColor(Colour c);

// Draws the grid and the cursor bar into a backing image that the display widget blits.
//
// The worker keeps writing the grid while this draws, so cells are copied out under the
// grid's lock and drawn after it is released: the lock is never held while painting.
//
// A frame draws only cells whose look changed since the image last showed them, and draws a
// row's neighbouring cells of the same look as one run: one fill and one glyph run, with
// every glyph placed at its own cell, from glyph indexes looked up once per face. Rows that
// moved since the last frame (the screen or a band of it scrolled, the history view moved)
// are moved in the image as pixels, so only the rows that came in are drawn. Cell
// arithmetic is in logical pixels; the image has the screen's pixels, so text stays crisp
// on a scaled screen.
class Renderer {
 public:
  static constexpr Colour kCursorColour = 0x000000FF;
  static constexpr int kMargin = 2;
  static constexpr int kCursorRows = 3;

  explicit Renderer(ScreenGrid& grid);
  const ScreenGrid& Grid() const { return grid_; }

  // The display font's face and height; each cell's style picks the variant of that face,
  // with bold drawn twice a pixel apart where the face has no bold of its own.
  void SetFont(const QFont& font, int cellWidth, int cellHeight);
  // A new, white backing image of the display's logical size at the screen's pixel ratio.
  void Resize(QSize size, qreal devicePixelRatio = 1.0);
  const QImage& Image() const { return image_; }

  void DrawCell(QPainter& painter, int col, int row, const ScreenCell& cell);
  void DrawCursor(QPainter& painter, int col, int row);

  // What the display shows when the user looks back; without one, the live screen.
  void SetView(const HistoryView& view) { view_ = &view; }

  // The full repaint: every cell and the cursor, leaving the Dirty marks for the next tick.
  void DisplayPaint();
  // A frame's drawing: the rows that moved are moved in the image first, then the dirty
  // cells and the last row, whose marks it clears, then the cursor. While the view is back,
  // its rows instead, each drawn only where it differs from the image, and the cursor where
  // the live screen's part of the view holds it. Returns the area whose pixels changed, so
  // a frame with nothing new shows nothing anew.
  QRect PaintChanges();
  // How many cells the last PaintChanges or DisplayPaint drew.
  int CellsDrawn() const { return cellsDrawn_; }
  // Whether the image shows the cells: not before the first full repaint after a resize.
  bool Current() const { return current_; }

  QRect CellRect(int col, int row) const;

  // Cells this answers true for are drawn with text and background colours swapped. It is
  // asked on the main thread, without the grid's lock.
  void SetSelectedQuery(std::function<bool(int col, int row)> selected) {
    selected_ = std::move(selected);
  }
  // Cells this answers true for show a search's match. Asked like the selection's query.
  void SetFoundQuery(std::function<bool(int col, int row)> found) { found_ = std::move(found); }
  static constexpr Colour kFoundBackground = 0x0000C0FF;  // orange, as 0x00BBGGRR
  static constexpr Colour kFoundText = 0x00000000;

 private:
  struct PendingCell {
    int col;
    int row;
    ScreenCell cell;
  };
  static constexpr int kCellCount = ScreenGrid::kColumns * ScreenGrid::kRows;
  static constexpr int kStyleVariants = 16;
  static constexpr int kByteValues = 256;

  // What a cell shows: its character, the font variant and the two colours.
  struct Look {
    std::uint8_t ch;
    int style;
    Colour fg;
    Colour bg;
    friend bool operator==(const Look&, const Look&) = default;
  };
  // A colour no cell can have (colours keep their high byte 0): the look of a cell not drawn.
  static constexpr Look kNeverDrawn{0, 0, 0xFF000000, 0xFF000000};
  static bool SameRunLook(const Look& a, const Look& b) {
    return a.style == b.style && a.fg == b.fg && a.bg == b.bg;
  }
  // What the image shows in a cell: its look and whether the cursor bar lies over it.
  struct ShownCell {
    Look look;
    bool bar;
  };
  // One glyph face of the display font, with the glyph of every byte looked up once.
  struct Variant {
    QFont font;
    QRawFont raw;
    QGlyphRun run;
    // Bold asked for, but the face has no bold: the glyphs are drawn twice, a pixel apart.
    bool overstrike = false;
    std::array<quint32, kByteValues> glyphs{};  // 0: not in this face, drawn as text
  };

  // The one place where a cell's colours and face are chosen.
  static Look LookOf(const ScreenCell& cell);

  bool ViewBack() const { return view_ != nullptr && !view_->Live(); }
  // With the grid's lock held: every cell the display shows now into pending_.
  void CollectAll(ScreenGrid& grid);
  // With the grid's lock held: the live cells marked dirty, and the last row.
  void CollectChanges(ScreenGrid& grid);
  // With the grid's lock held: which line of the history and the screen as one text the
  // image's top row shows now, counted from the first row the history ever took.
  std::uint64_t TopLine(const ScreenGrid& grid) const;
  // The image's rows and what they show moved as `shift` says, where whole device pixels
  // allow; returns the area moved, empty where nothing was.
  QRect ShiftRows(const RowShift& shift);
  QRect DrawPending();
  void DrawRun(QPainter& painter, int row, int first, int last);
  void DrawGlyphs(QPainter& painter, int row, int first, int last);

  ScreenGrid& grid_;
  const HistoryView* view_ = nullptr;
  std::function<bool(int col, int row)> selected_;
  std::function<bool(int col, int row)> found_;
  HistoryView::Rows viewRows_{};
  // Rows the view shows lie this far below the live screen's: where the cursor bar goes.
  int cursorShift_ = 0;
  // The image shows the view back in the history: the next live tick compares every cell.
  bool showsView_ = false;
  // TopLine when the image was last drawn; nothing before the first drawing.
  std::optional<std::uint64_t> shownTop_;
  int cellsDrawn_ = 0;
  bool current_ = false;
  QImage image_;
  std::array<Variant, kStyleVariants> variants_;
  int cellWidth_ = 1;
  int cellHeight_ = 1;
  // Every style of a row stands on the regular face's baseline, whatever its own ascent.
  int ascent_ = 0;
  std::vector<PendingCell> pending_;  // sized once; a tick allocates nothing
  std::array<std::array<ShownCell, ScreenGrid::kColumns>, ScreenGrid::kRows> shown_{};
  std::array<std::array<bool, ScreenGrid::kColumns>, ScreenGrid::kRows> redraw_{};
  std::array<quint32, ScreenGrid::kColumns> runGlyphs_{};
  std::array<QPointF, ScreenGrid::kColumns> runPositions_{};
};

}  // namespace marlin
