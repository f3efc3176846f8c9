#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "terminal/Interpreter.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

// Hands out a recorded byte stream as the receive worker would: NUL bytes are dropped, and
// at the end of the stream a sequence still waiting for bytes is abandoned (StopReading), as
// on a stop request.
class BufferByteSource final : public ByteSource {
 public:
  explicit BufferByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next byte that is not NUL, or false at the end of the stream.
  bool Next(std::uint8_t& b) {
    while (pos_ < bytes_.size()) {
      b = bytes_[pos_++];
      if (b != 0) return true;
    }
    return false;
  }

  std::uint8_t ReadByteBlocking() override {
    std::uint8_t b = 0;
    if (!Next(b)) throw StopReading();
    return b;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Runs a received stream through the interpreter into the grid, byte by byte as the receive
// worker does, publishing the cursor after every top-level byte.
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
