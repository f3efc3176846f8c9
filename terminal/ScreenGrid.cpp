#include "terminal/ScreenGrid.h"

#include <algorithm>
#include <cstring>

namespace marlin {

namespace {

constexpr int kLastColumn = ScreenGrid::kColumns - 1;
constexpr int kLastRow = ScreenGrid::kRows - 1;
// Tab stops sit on every eighth column.
constexpr std::int32_t kTabMask = 7;

}  // namespace

ScreenGrid::ScreenGrid(std::int32_t historyRows) : history_(historyRows) {
  for (auto& row : cells_) row.fill(BlankCell);
}

void ScreenGrid::MarkCursorCell() {
  cells_[CursorRow][CursorCol].Dirty = true;
}

void ScreenGrid::BlankRow(int row, int fromCol) {
  std::fill(cells_[row].begin() + fromCol, cells_[row].end(), BlankCell);
}

void ScreenGrid::MoveRows(int from, int to, int count) {
  // Deleting the last row moves nothing, and its source row would lie past the grid.
  if (count <= 0) return;
  // One block move and a separate marking pass: far cheaper than copying cell by cell.
  std::memmove(&cells_[to], &cells_[from], sizeof(cells_[0]) * static_cast<std::size_t>(count));
  for (int row = to; row < to + count; ++row) {
    for (auto& cell : cells_[row]) cell.Dirty = true;
  }
}

void ScreenGrid::RecordShift(int top, int bottom, int rows) {
  // Moves of one band add up; moves of different bands leave the frame to compare rows.
  if (!moves_.moved) {
    moves_ = RowMoves{true, RowShift{top, bottom, rows}};
    return;
  }
  if (moves_.shift && moves_.shift->top == top && moves_.shift->bottom == bottom) {
    moves_.shift->rows += rows;
    return;
  }
  moves_.shift.reset();
}

void ScreenGrid::ScrollUp() {
  history_.Push(cells_[0]);
  RecordShift(0, kLastRow, 1);
  MoveRows(1, 0, kLastRow);
  BlankRow(kLastRow, 0);
  CursorRow = kLastRow;
}

void ScreenGrid::CopyLine(std::int32_t line, std::span<ScreenCell, kColumns> out) const {
  if (line >= 0) {
    std::copy(cells_[line].begin(), cells_[line].end(), out.begin());
    return;
  }
  const RowHistory::Row& row = history_.At(history_.Size() + line);
  std::transform(row.begin(), row.end(), out.begin(),
                 [](const HistoryCell& cell) { return cell.Cell(); });
}

ScreenCell ScreenGrid::LineCell(int col, std::int32_t line) const {
  return line >= 0 ? cells_[line][col] : history_.At(history_.Size() + line)[col].Cell();
}

void ScreenGrid::ResetAttributes() {
  CurStyle = 0;
  CurFg = kBlack;
  CurBg = kWhite;
}

void ScreenGrid::MoveCursor(std::int32_t col, std::int32_t row) {
  MarkCursorCell();
  CursorCol = std::clamp(col, 0, kLastColumn);
  CursorRow = std::clamp(row, 0, kLastRow);
  MarkCursorCell();
}

void ScreenGrid::ClearScreen() {
  KeepRowsShown();
  for (auto& row : cells_) row.fill(BlankCell);
  MoveCursor(0, 0);
  CursorCol = 0;
  CursorRow = 0;
  PublishCursor();
  ResetAttributes();
}

// What a clear of the whole screen would lose goes into the history, as if scrolled off:
// the rows down to the last one that shows anything.
void ScreenGrid::KeepRowsShown() {
  const auto shows = [](const ScreenCell& cell) {
    return (cell.Ch != 0 && cell.Ch != ' ') || cell.Bg != BlankCell.Bg;
  };
  int rows = kRows;
  while (rows > 0 && std::none_of(cells_[rows - 1].begin(), cells_[rows - 1].end(), shows)) --rows;
  for (int row = 0; row < rows; ++row) history_.Push(cells_[row]);
}

void ScreenGrid::ClearToEndOfLine() {
  BlankRow(CursorRow, CursorCol);
}

void ScreenGrid::ClearToEndOfScreen() {
  ClearToEndOfLine();
  for (int row = CursorRow + 1; row <= kLastRow; ++row) BlankRow(row, 0);
  ResetAttributes();
}

void ScreenGrid::Backspace() {
  MarkCursorCell();
  if (CursorCol == 0) return;
  --CursorCol;
  auto& row = cells_[CursorRow];
  for (int col = CursorCol; col < kLastColumn; ++col) {
    row[col] = row[col + 1];
    row[col].Dirty = true;
  }
  row[kLastColumn] = BlankCell;
}

void ScreenGrid::Tab() {
  MarkCursorCell();
  const std::int32_t stop = (CursorCol + kTabMask) & ~kTabMask;
  if (stop < kColumns) CursorCol = stop;
}

void ScreenGrid::CarriageReturn() {
  MarkCursorCell();
  CursorCol = 0;
}

void ScreenGrid::LineFeed() {
  MarkCursorCell();
  if (++CursorRow > kLastRow) ScrollUp();
}

void ScreenGrid::InsertLine() {
  // On the last row there is nothing to push down, and the row is left as it is.
  if (CursorRow >= kLastRow) return;
  RecordShift(CursorRow, kLastRow, -1);
  MoveRows(CursorRow, CursorRow + 1, kLastRow - CursorRow);
  CursorCol = 0;
  ResetAttributes();
  ClearToEndOfLine();
}

void ScreenGrid::DeleteLine() {
  const std::int32_t col = CursorCol;
  const std::int32_t row = CursorRow;
  RecordShift(CursorRow, kLastRow, 1);
  MoveRows(CursorRow + 1, CursorRow, kLastRow - CursorRow);
  CursorCol = 0;
  CursorRow = kLastRow;
  ResetAttributes();
  ClearToEndOfLine();
  CursorCol = col;
  CursorRow = row;
}

}  // namespace marlin
