#include "terminal/Replay.h"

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

}  // namespace

void Replay(ScreenGrid& grid, std::span<const std::uint8_t> bytes, std::function<void()> beep) {
  BufferByteSource source(bytes);
  Interpreter interpreter(grid, source, std::move(beep));
  std::uint8_t b = 0;
  try {
    while (source.Next(b)) {
      interpreter.HandleByte(b);
      grid.PublishCursor();
    }
  } catch (const StopReading&) {
    // The stream ended inside a sequence: it stays unfinished and the cursor unpublished.
  }
}

std::string FormatScreen(const ScreenGrid& grid) {
  std::string out;
  out.reserve((ScreenGrid::kColumns + 1) * ScreenGrid::kRows + 32);
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      const std::uint8_t ch = grid.Cell(col, row).Ch;
      out += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    out += '\n';
  }
  AppendCursorLine(grid, out);
  return out;
}

std::string FormatCells(const ScreenGrid& grid) {
  std::string out;
  char line[64];
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int col = 0; col < ScreenGrid::kColumns; ++col) {
      const ScreenCell& cell = grid.Cell(col, row);
      if (!DiffersFromBlank(cell)) continue;
      const int length =
          std::snprintf(line, sizeof line, "%d %d %02X %X %06X %06X\n", col, row,
                        static_cast<unsigned>(cell.Ch), static_cast<unsigned>(cell.Style),
                        static_cast<unsigned>(cell.Fg), static_cast<unsigned>(cell.Bg));
      out.append(line, static_cast<std::size_t>(length));
    }
  }
  AppendCursorLine(grid, out);
  return out;
}

}  // namespace marlin
