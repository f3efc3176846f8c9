#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "terminal/History.h"
#include "terminal/ScreenCell.h"

namespace marlin {

struct CursorPos {
  std::int32_t col;
  std::int32_t row;

  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

// How far whole rows moved since the last frame: rows `top` to `bottom` moved up by `rows`
// (down where negative), as scrolling, inserting and deleting rows move them.
struct RowShift {
  int top;
  int bottom;
  int rows;

  friend bool operator==(const RowShift&, const RowShift&) = default;
};

// What the frame's moves amount to: none, one shift of one band of rows, or moves that no
// single shift describes.
struct RowMoves {
  bool moved = false;
  std::optional<RowShift> shift;
};

// The target's 80 x 25 screen with its write cursor and current attributes.
//
// Every reader and writer goes through With(), which holds the grid's own lock for the call:
// the receive thread while it feeds a chunk, the window while it copies out cells and
// clears their Dirty marks, so no cell is seen half written and no Dirty mark is lost. The
// shown cursor is published separately, as one value, so the renderer never sees the cursor
// in the middle of an escape sequence nor a column of one position with the row of another.
// The lock is the innermost of the program: nothing is locked while it is held.
//
// Positions outside the grid are clamped to its edges by MoveCursor, so no operation can
// reach outside the cells whatever the line sends.
//
// A row that leaves the top by scrolling (a line feed or a character at the bottom row)
// goes into History(), and so do the rows a clear of the whole screen wipes; erasing and
// deleting rows keep nothing. The history is guarded by the same lock as the cells.
class ScreenGrid {
 public:
  static constexpr int kColumns = kScreenColumns;
  static constexpr int kRows = kScreenRows;
  using Row = std::array<ScreenCell, kColumns>;

  explicit ScreenGrid(std::int32_t historyRows = kDefaultHistoryRows);

  // Runs f(grid) with the grid's lock held and returns what it returns.
  template <typename F>
  decltype(auto) With(F&& f) {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(f)(*this);
  }
  template <typename F>
  decltype(auto) With(F&& f) const {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(f)(*this);
  }

  // Inline: it runs for nearly every received byte.
  void PutGlyph(std::uint8_t b) {
    cells_[CursorRow][CursorCol] = ScreenCell{b, CurStyle, CurFg, CurBg, true};
    if (++CursorCol >= kColumns) {
      CursorCol = 0;
      if (++CursorRow >= kRows) ScrollUp();
    }
  }
  void ScrollUp();
  void ResetAttributes();
  void MoveCursor(std::int32_t col, std::int32_t row);
  void ClearScreen();
  void ClearToEndOfLine();
  void ClearToEndOfScreen();
  void Backspace();
  void Tab();
  void CarriageReturn();
  void LineFeed();
  void InsertLine();
  void DeleteLine();

  // Copies the write cursor into the shown cursor for drawing.
  void PublishCursor() {
    // The cells themselves are guarded by the lock; the cursor is read without it.
    shown_.store(Pack(CursorCol, CursorRow), std::memory_order_release);
  }
  CursorPos ShownCursor() const {
    const std::uint64_t packed = shown_.load(std::memory_order_acquire);
    return {static_cast<std::int32_t>(packed & 0xFFFFFFFFu),
            static_cast<std::int32_t>(packed >> 32)};
  }

  const ScreenCell& Cell(int col, int row) const { return cells_[row][col]; }
  ScreenCell& Cell(int col, int row) { return cells_[row][col]; }

  // The rows moved since the last call, for the frame that draws them.
  RowMoves TakeRowMoves() { return std::exchange(moves_, RowMoves{}); }

  RowHistory& History() { return history_; }
  const RowHistory& History() const { return history_; }

  // Lines number the history and the screen as one text: 0 to 24 are the screen's rows, -1
  // is the newest history row and FirstLine() the oldest.
  std::int32_t FirstLine() const { return -history_.Size(); }
  // Line `line`, which must lie between FirstLine() and 24.
  void CopyLine(std::int32_t line, std::span<ScreenCell, kColumns> out) const;
  ScreenCell LineCell(int col, std::int32_t line) const;

  std::int32_t CursorCol = 0;
  std::int32_t CursorRow = 0;
  StyleSet CurStyle = 0;
  Colour CurFg = kBlack;
  Colour CurBg = kWhite;

 private:
  void MarkCursorCell();
  void KeepRowsShown();
  void BlankRow(int row, int fromCol);
  // Moves `count` whole rows from row `from` to row `to` and marks every moved cell, as
  // scrolling, inserting and deleting do.
  void MoveRows(int from, int to, int count);
  // Adds a move of rows `top` to `bottom` by `rows` to those the next frame takes.
  void RecordShift(int top, int bottom, int rows);

  // Row-major so that scrolling, inserting and deleting rows move contiguous memory.
  std::array<Row, kRows> cells_;
  RowHistory history_;
  RowMoves moves_;
  static std::uint64_t Pack(std::int32_t col, std::int32_t row) {
    return static_cast<std::uint32_t>(col) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32;
  }

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> shown_{0};
};

}  // namespace marlin
