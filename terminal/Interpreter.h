#pragma once

#include <cstdint>
#include <functional>

#include "terminal/ScreenGrid.h"

namespace marlin {

// Gives received control bytes and escape sequences their meaning on a ScreenGrid. Bytes are
// pushed in one at a time as they arrive; a sequence may be cut anywhere between two calls,
// and the interpreter keeps where it stands until its rest comes. Nothing waits inside a
// sequence, so whoever feeds it can stop at any byte: the sequence in progress is then simply
// never finished, and has done nothing to the grid.
class Interpreter {
 public:
  explicit Interpreter(ScreenGrid& grid, std::function<void()> beep = {});

  // The next received byte (never 0: NULs are dropped before they get here). At top level a
  // character goes to PutGlyph and a control byte is obeyed; inside a sequence it is the
  // sequence's next byte.
  void HandleByte(std::uint8_t b) {
    if (state_ != State::kTopLevel) {
      Continue(b);
    } else if (b < 0x20) {
      HandleControl(b);
    } else {
      grid_.PutGlyph(b);
    }
  }

  // Whether the bytes so far end inside a sequence that waits for more.
  bool InSequence() const { return state_ != State::kTopLevel; }

  void ApplyAttributeCode(std::int32_t code);

 private:
  enum class State : std::uint8_t {
    kTopLevel,
    kEscape,        // after ESC
    kAddressRow,    // after ESC =
    kAddressCol,    // after ESC = and the row byte
    kFirstNumber,   // after ESC [, reading the first parameter
    kSecondNumber,  // after the semicolon, reading the second
  };

  void HandleControl(std::uint8_t b);
  void Continue(std::uint8_t b);
  void HandleEscape(std::uint8_t b);
  void HandleFinal(std::uint8_t b);

  ScreenGrid& grid_;
  std::function<void()> beep_;
  State state_ = State::kTopLevel;
  std::int32_t addressRow_ = 0;
  // The parameters wrap modulo 2^32 instead of overflowing: the line may send any number of
  // digits.
  std::uint32_t first_ = 0;
  std::uint32_t second_ = 0;
};

}  // namespace marlin
