/*
 * Feeds a whole byte stream through an interpreter into a grid, and prints the grid's screen,
 * history and cursor as plain text. The formatters address rows as lines, 0 and up for the screen
 * and negative for the history, so the same two line printers serve both. Nothing here takes the
 * grid's lock.
 */
#include "terminal/Replay.h"

#include "terminal/Interpreter.h"

#include <cstdio>
#include <utility>

namespace marlin {

namespace {

void AppendCursorLine(const ScreenGrid& grid, std::string& out) {
  out += "cursor ";
  const CursorPos shown = grid.ShownCursor();
  out += std::to_string(shown.col);
  out += ' ';
  out += std::to_string(shown.row);
  out += '\n';
}

bool DiffersFromBlank(const ScreenCell& cell) {
  return cell.Ch != BlankCell.Ch || cell.Style != BlankCell.Style || cell.Fg != BlankCell.Fg ||
         cell.Bg != BlankCell.Bg;
}

void AppendLineText(const ScreenGrid& grid, std::int32_t line, std::string& out) {
  ScreenGrid::Row cells;
  grid.CopyLine(line, cells);
  // The cell's byte goes out as it is, without conversion to UTF-8.
  for (const ScreenCell& cell : cells) out += static_cast<char>(cell.Ch == 0 ? ' ' : cell.Ch);
  out += '\n';
}

void AppendLineCells(const ScreenGrid& grid, std::int32_t line, std::string& out) {
  ScreenGrid::Row cells;
  grid.CopyLine(line, cells);
  char text[64];
  for (int col = 0; col < ScreenGrid::kColumns; ++col) {
    const ScreenCell& cell = cells[col];
    if (!DiffersFromBlank(cell)) continue;
    // The longest line fits: 2 + 11 characters for the two decimals, four hex fields of at most 8,
    // five spaces and the line break make 51. An A in column 3 of the newest history row might
    // read "3 -1 41 0 0000FF FFFFFF".
    const int length =
        std::snprintf(text, sizeof text, "%d %d %02X %X %06X %06X\n", col, static_cast<int>(line),
                      static_cast<unsigned>(cell.Ch), static_cast<unsigned>(cell.Style),
                      static_cast<unsigned>(cell.Fg), static_cast<unsigned>(cell.Bg));
    out.append(text, static_cast<std::size_t>(length));
  }
}

}  // namespace

void Replay(ScreenGrid& grid, std::span<const std::uint8_t> bytes, std::function<void()> beep) {
  // The interpreter lives for one call, so a sequence split between two calls is not joined; pass
  // the stream whole.
  Interpreter interpreter(grid, std::move(beep));
  for (const std::uint8_t b : bytes) {
    if (b == 0) continue;
    interpreter.HandleByte(b);
    if (!interpreter.InSequence()) grid.PublishCursor();
  }
}

std::string FormatScreen(const ScreenGrid& grid) {
  std::string out;
  // 81 * 25 = 2025 bytes for the rows, and 32 more for the cursor line.
  out.reserve((ScreenGrid::kColumns + 1) * ScreenGrid::kRows + 32);
  for (int row = 0; row < ScreenGrid::kRows; ++row) AppendLineText(grid, row, out);
  AppendCursorLine(grid, out);
  return out;
}

std::string FormatCells(const ScreenGrid& grid) {
  std::string out;
  for (int row = 0; row < ScreenGrid::kRows; ++row) AppendLineCells(grid, row, out);
  AppendCursorLine(grid, out);
  return out;
}

std::string FormatHistory(const ScreenGrid& grid, bool cells) {
  std::string out = "history " + std::to_string(grid.History().Size()) + "\n";
  for (std::int32_t line = grid.FirstLine(); line < 0; ++line) {
    if (cells) {
      AppendLineCells(grid, line, out);
    } else {
      AppendLineText(grid, line, out);
    }
  }
  return out;
}

}  // namespace marlin
