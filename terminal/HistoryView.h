#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "terminal/ScreenGrid.h"

namespace marlin {

// What the window shows when the user looks back: the 25 rows that begin Offset() lines
// above the live screen's top, so view row r shows line r - Offset() (see
// ScreenGrid::FirstLine). Offset 0 is the live screen.
//
// The main thread owns it; every call that takes the grid must be made inside the grid's
// With(), under the lock the receive thread pushes history rows under.
class HistoryView {
 public:
  static constexpr int kRows = ScreenGrid::kRows;
  using Rows = std::array<ScreenGrid::Row, kRows>;

  std::int32_t Offset() const { return offset_; }
  bool Live() const { return offset_ == 0; }
  std::int32_t LineOfRow(int row) const { return row - offset_; }
  // How far back the view can go: the history's length when the grid was last looked at.
  std::int32_t Depth() const { return depth_; }

  // Takes note of the rows pushed into the history since the last call and returns how
  // many (at most the history's length plus a screen), so that whatever the caller holds
  // in lines, a selection or a match, can move up with its text. While the view is back it
  // moves with its rows, so received bytes do not scroll it, until it reaches the oldest
  // row the history still holds. Call it before reading the view for drawing.
  std::int32_t Follow(const ScreenGrid& grid);

  // Positive counts go back into the history. The offset stays between 0 and the
  // history's length.
  void ScrollBy(const ScreenGrid& grid, std::int32_t rows);
  void ScrollTo(const ScreenGrid& grid, std::int32_t offset);
  void GoLive() { offset_ = 0; }
  // Scrolls as little as it takes to show `line`.
  void Reveal(const ScreenGrid& grid, std::int32_t line);

  // The 25 rows the view shows, for drawing without the lock.
  void CopyRows(const ScreenGrid& grid, Rows& out) const;

  // Empties the history; the view returns to the live screen.
  void ClearHistory(ScreenGrid& grid);

 private:
  std::int32_t offset_ = 0;
  std::int32_t depth_ = 0;
  std::optional<std::uint64_t> seen_;  // RowHistory::Pushed() at the last Follow
};

}  // namespace marlin
