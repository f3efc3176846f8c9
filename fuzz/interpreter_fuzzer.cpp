// Arbitrary received bytes through the interpreter: nothing may reach outside the grid, the
// cursor always stays on it, and the dumps of the result are well formed. The history is kept
// short so that inputs wrap its ring, and every way of reading it back runs over it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "terminal/LineText.h"
#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"

namespace {

constexpr std::int32_t kHistoryRows = 8;

bool OnGrid(std::int32_t col, std::int32_t row) {
  return col >= 0 && col < marlin::ScreenGrid::kColumns && row >= 0 &&
         row < marlin::ScreenGrid::kRows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  marlin::ScreenGrid grid(kHistoryRows);
  marlin::Replay(grid, std::span(data, size));
  if (!OnGrid(grid.CursorCol, grid.CursorRow) ||
      !OnGrid(grid.ShownCursor().col, grid.ShownCursor().row)) {
    std::abort();
  }
  for (int row = 0; row < marlin::ScreenGrid::kRows; ++row) {
    for (int col = 0; col < marlin::ScreenGrid::kColumns; ++col) {
      const marlin::ScreenCell& cell = grid.Cell(col, row);
      // Only bold is ever set, control bytes never land in a cell, and an empty cell is
      // always a cleared one: black on white without style.
      if ((cell.Style & ~marlin::kStyleBold) != 0) std::abort();
      if (cell.Ch != 0 && cell.Ch < 0x20) std::abort();
      if (cell.Ch == 0 &&
          (cell.Style != 0 || cell.Fg != marlin::kBlack || cell.Bg != marlin::kWhite)) {
        std::abort();
      }
    }
  }
  const std::size_t screenLength = (marlin::ScreenGrid::kColumns + 1) * marlin::ScreenGrid::kRows;
  if (marlin::FormatScreen(grid).size() <= screenLength) std::abort();
  marlin::FormatCells(grid);
  if (grid.History().Size() > kHistoryRows) std::abort();
  marlin::FormatHistory(grid, true);
  marlin::ScrollbackText(grid);
  marlin::FindText(grid, u"a", {0, grid.FirstLine()}, marlin::SearchDirection::Back);
  return 0;
}
