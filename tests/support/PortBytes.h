#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "serial/ComPort.h"
#include "tests/support/Pty.h"

namespace marlin::test {

// What the port received, taken as the receive worker takes it, until `n` bytes came or
// WaitUntil's time ran out.
inline std::string TakeBytes(TComPort& port, std::size_t n) {
  std::string got;
  WaitUntil([&] {
    while (got.size() < n) {
      const std::optional<std::uint8_t> b = port.TakeByte();
      if (!b) break;
      got += static_cast<char>(*b);
    }
    return got.size() >= n;
  });
  return got;
}

}  // namespace marlin::test
