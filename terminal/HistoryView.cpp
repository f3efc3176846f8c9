/*
 * Keeps the view's distance from the live screen in step with a history that grows meanwhile.
 * Follow turns the growth of Pushed() into a shift of the offset, while ScrollBy and Reveal work
 * out an offset and leave the clamping to ScrollTo.
 */
#include "terminal/HistoryView.h"

#include <algorithm>
#include <limits>

namespace marlin {

std::int32_t HistoryView::Follow(const ScreenGrid& grid) {
  const RowHistory& history = grid.History();
  const std::uint64_t pushed = history.Pushed();
  // Anything beyond the history and the screen has moved every line out of sight.
  const std::uint64_t limit = static_cast<std::uint64_t>(history.Capacity()) + kRows;
  // The first call has no earlier count, so it reports 0 rows. The limit also keeps the difference
  // within 32 bits.
  const auto arrived = static_cast<std::int32_t>(std::min(pushed - seen_.value_or(pushed), limit));
  seen_ = pushed;
  if (!Live()) offset_ += arrived;
  depth_ = history.Size();
  offset_ = std::min(offset_, depth_);
  return arrived;
}

void HistoryView::ScrollTo(const ScreenGrid& grid, std::int32_t offset) {
  depth_ = grid.History().Size();
  offset_ = std::clamp(offset, 0, depth_);
}

void HistoryView::ScrollBy(const ScreenGrid& grid, std::int32_t rows) {
  // Added in 64 bits, so a huge row count cannot overflow before it is clamped.
  const std::int64_t wanted = std::int64_t{offset_} + rows;
  const std::int64_t bounded =
      std::clamp<std::int64_t>(wanted, 0, std::numeric_limits<std::int32_t>::max());
  ScrollTo(grid, static_cast<std::int32_t>(bounded));
}

void HistoryView::Reveal(const ScreenGrid& grid, std::int32_t line) {
  const std::int32_t row = line + offset_;
  if (row < 0) {
    ScrollTo(grid, -line);
  } else if (row >= kRows) {
    ScrollTo(grid, kRows - 1 - line);
  }
}

void HistoryView::CopyRows(const ScreenGrid& grid, Rows& out) const {
  // A history shortened since the last Follow must not be read past its oldest row.
  const std::int32_t offset = std::min(offset_, grid.History().Size());
  for (int row = 0; row < kRows; ++row) grid.CopyLine(row - offset, out[row]);
}

void HistoryView::ClearHistory(ScreenGrid& grid) {
  grid.History().Clear();
  offset_ = 0;
  depth_ = 0;
}

}  // namespace marlin
