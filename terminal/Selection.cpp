/*
 * Keeps a marked run of text over the history and the screen as an anchor, a first and a last
 * cell. Begin sets the unit and the anchor, and Extend rebuilds the run from that anchor through
 * Span, which alone turns the selection on. While active_ is false, first_ and last_ may be left
 * over from an earlier run. Remember and Changed walk the cells in the same order, so that their
 * snapshots line up.
 */
#include "terminal/Selection.h"

#include <algorithm>
#include <initializer_list>

#include "terminal/LineText.h"

namespace marlin {

namespace {

constexpr int kLastColumn = ScreenGrid::kColumns - 1;
constexpr std::uint8_t kSpace = 0x20;

bool IsBlank(const ScreenCell& cell) {
  return cell.Ch == 0 || cell.Ch == kSpace;
}

// With 100 history rows the row range is -100 to 24; with an empty history it is 0 to 24.
CellPos Clamped(CellPos at, const ScreenGrid& grid) {
  return {std::clamp(at.col, 0, kLastColumn),
          std::clamp(at.row, grid.FirstLine(), ScreenGrid::kRows - 1)};
}

// Compares each neighbour with the kind of the starting cell, so a start on a blank yields the run
// of blanks. It stops at column 0, never joining a word wrapped from the row above.
CellPos WordStart(CellPos at, const ScreenGrid& grid) {
  const bool blank = IsBlank(grid.LineCell(at.col, at.row));
  while (at.col > 0 && IsBlank(grid.LineCell(at.col - 1, at.row)) == blank) --at.col;
  return at;
}

CellPos WordEnd(CellPos at, const ScreenGrid& grid) {
  const bool blank = IsBlank(grid.LineCell(at.col, at.row));
  while (at.col < kLastColumn && IsBlank(grid.LineCell(at.col + 1, at.row)) == blank) ++at.col;
  return at;
}

// Dirty is left out: drawing clears it and rewriting the same glyph sets it, while the cell looks
// the same.
bool SameLook(const ScreenCell& a, const ScreenCell& b) {
  return a.Ch == b.Ch && a.Style == b.Style && a.Fg == b.Fg && a.Bg == b.Bg;
}

// Calls f(col, row) for every cell from first to last, in reading order.
template <typename F>
void ForEachCell(CellPos first, CellPos last, F&& f) {
  // From column 78 of row 3 to column 1 of row 5 this visits 78 to 79, then all of row 4, then 0
  // to 1.
  for (std::int32_t row = first.row; row <= last.row; ++row) {
    const int from = row == first.row ? first.col : 0;
    const int to = row == last.row ? last.col : kLastColumn;
    for (int col = from; col <= to; ++col) f(col, row);
  }
}

}  // namespace

void Selection::Begin(CellPos at, SelectionUnit unit, const ScreenGrid& grid) {
  unit_ = unit;
  anchor_ = Clamped(at, grid);
  active_ = false;
  remembered_.clear();
  // Blanks are no word: a double click on them waits for the drag like a plain click.
  const bool blankWord =
      unit_ == SelectionUnit::Word && IsBlank(grid.LineCell(anchor_.col, anchor_.row));
  if (unit_ != SelectionUnit::Cell && !blankWord) Span(anchor_, anchor_, grid);
}

void Selection::Extend(CellPos to, const ScreenGrid& grid) {
  to = Clamped(to, grid);
  // A plain click, or a double click on a blank, that has not left its cell selects nothing.
  if (!active_ && to == anchor_) return;
  Span(anchor_, to, grid);
}

void Selection::Span(CellPos a, CellPos b, const ScreenGrid& grid) {
  first_ = std::min(a, b);
  last_ = std::max(a, b);
  switch (unit_) {
    case SelectionUnit::Cell:
      break;
    case SelectionUnit::Word:
      first_ = WordStart(first_, grid);
      last_ = WordEnd(last_, grid);
      break;
    case SelectionUnit::Row:
      first_.col = 0;
      last_.col = kLastColumn;
      break;
  }
  active_ = true;
}

void Selection::Clear() {
  active_ = false;
  remembered_.clear();
}

void Selection::LinesMoved(std::int32_t moved, const ScreenGrid& grid) {
  // With moved at 5, row 3 becomes -2. The anchor moves even before anything is selected, so a
  // pending press stays on its text.
  for (CellPos* at : {&anchor_, &first_, &last_}) at->row -= moved;
  // Text that left the history's oldest end, or a cleared history, cannot stay selected.
  if (first_.row < grid.FirstLine() || anchor_.row < grid.FirstLine()) Clear();
}

bool Selection::Contains(int col, std::int32_t line) const {
  if (!active_) return false;
  const CellPos at{col, line};
  return first_ <= at && at <= last_;
}

std::u16string Selection::Text(const ScreenGrid& grid) const {
  return active_ ? LinesText(grid, first_, last_) : std::u16string();
}

void Selection::Remember(const ScreenGrid& grid) {
  remembered_.clear();
  if (!active_) return;
  ForEachCell(first_, last_,
              [&](int col, int row) { remembered_.push_back(grid.LineCell(col, row)); });
}

bool Selection::Changed(const ScreenGrid& grid) const {
  if (!active_) return false;
  std::size_t i = 0;
  bool changed = false;
  ForEachCell(first_, last_, [&](int col, int row) {
    // A cell beyond the snapshot counts as changed, so an active selection without a Remember
    // reports true.
    changed =
        changed || i >= remembered_.size() || !SameLook(remembered_[i], grid.LineCell(col, row));
    ++i;
  });
  return changed;
}

}  // namespace marlin
