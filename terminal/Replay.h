#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "terminal/ScreenGrid.h"

namespace marlin {

// Runs a received stream through the interpreter into the grid as the receive side does: NUL
// bytes dropped, the cursor published after every byte that leaves no sequence open. A
// sequence that the end of the stream cuts stays unfinished, as on a stop.
void Replay(ScreenGrid& grid, std::span<const std::uint8_t> bytes, std::function<void()> beep = {});

// The grid as 25 lines of 80 characters (an empty cell as a blank), then the cursor line.
std::string FormatScreen(const ScreenGrid& grid);

// One line per cell that differs from BlankCell, "<col> <row> <Ch> <Style> <Fg> <Bg>" in
// upper-case hex, then the cursor line.
std::string FormatCells(const ScreenGrid& grid);

// The history, oldest row first: the line "history <rows>", then each row as FormatScreen
// prints a row, or with `cells` as FormatCells prints a cell, its row given as its line
// (-1 the newest).
std::string FormatHistory(const ScreenGrid& grid, bool cells);

}  // namespace marlin
