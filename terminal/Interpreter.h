#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "terminal/ScreenGrid.h"

namespace marlin {

// Where the interpreter reads the rest of an escape sequence from. ReadByteBlocking returns
// the next received byte (never 0) and waits until there is one. A source that must give up
// in the middle of a sequence (the worker on a stop request, a replay at the end of its
// input) throws StopReading; the sequence in progress is then abandoned unfinished.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint8_t ReadByteBlocking() = 0;
};

class StopReading : public std::exception {
 public:
  const char* what() const noexcept override { return "byte source stopped"; }
};

// Gives received control bytes and escape sequences their meaning on a ScreenGrid. It keeps
// no parsing state between calls: on ESC it pulls the rest of the sequence from the source.
class Interpreter {
 public:
  Interpreter(ScreenGrid& grid, ByteSource& source, std::function<void()> beep = {});

  // A received byte at top level: characters go to PutGlyph, control bytes to HandleControl.
  void HandleByte(std::uint8_t b) {
    if (b < 0x20) {
      HandleControl(b);
    } else {
      grid_.PutGlyph(b);
    }
  }

  void HandleControl(std::uint8_t b);
  std::int32_t ReadNumber();
  void ApplyAttributeCode(std::int32_t code);

 private:
  void HandleEscape();
  void HandleBracket();

  ScreenGrid& grid_;
  ByteSource& source_;
  std::function<void()> beep_;
  std::uint8_t current_ = 0;
};

}  // namespace marlin
