#pragma once

#include <compare>
#include <string>
#include <vector>

#include "terminal/ScreenGrid.h"

namespace marlin {

// A cell of the grid; positions order as text reads, row by row. A selection's rows are
// lines (ScreenGrid::FirstLine): they reach back into the history.
struct CellPos {
  int col = 0;
  int row = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
  friend std::strong_ordering operator<=>(const CellPos& a, const CellPos& b) {
    if (const auto byRow = a.row <=> b.row; byRow != 0) return byRow;
    return a.col <=> b.col;
  }
};

// What a drag extends by: single cells, words (runs of non-blank cells, or of blanks) or
// whole rows, as a press, a double and a triple click start it.
enum class SelectionUnit { Cell, Word, Row };

// Cells the user marked on the screen, row-wise from a first to a last cell as text runs.
// Callers that read a grid the receive worker writes hold the grid's lock.
class Selection {
 public:
  // A press: a single click selects nothing until the drag reaches another cell; a double
  // click selects the word under it (nothing on a blank, until the drag), a triple click its
  // row.
  void Begin(CellPos at, SelectionUnit unit, const ScreenGrid& grid);
  // The drag reached `to`.
  void Extend(CellPos to, const ScreenGrid& grid);
  void Clear();
  // The history took `moved` rows: the selection moves up with its text, and ends when its
  // text has left the history.
  void LinesMoved(std::int32_t moved, const ScreenGrid& grid);

  bool Empty() const { return !active_; }
  bool Contains(int col, std::int32_t line) const;
  CellPos First() const { return first_; }
  CellPos Last() const { return last_; }

  // The selected cells as text: bytes shown as their Windows-1252 characters, empty cells as
  // blanks, each row's trailing blanks dropped. A row ends with a line break when the
  // selection runs to its end or past the row's last non-blank cell.
  std::u16string Text(const ScreenGrid& grid) const;

  // Takes note of what the selected cells hold now, for Changed.
  void Remember(const ScreenGrid& grid);
  // Whether the target has changed a selected cell since Remember.
  bool Changed(const ScreenGrid& grid) const;

 private:
  void Span(CellPos a, CellPos b, const ScreenGrid& grid);

  bool active_ = false;
  SelectionUnit unit_ = SelectionUnit::Cell;
  CellPos anchor_;
  CellPos first_;
  CellPos last_;
  std::vector<ScreenCell> remembered_;
};

}  // namespace marlin
