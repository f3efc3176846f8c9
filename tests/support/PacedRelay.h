#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/support/Pty.h"

namespace marlin::test {

// Two pseudo-terminals joined at their far ends by a line of the given rate, both ways at
// once, as two serial adapters joined by a null-modem cable: a byte takes 10 bits' time.
// A rate of 0 passes the bytes on as they come.
class PacedRelay {
 public:
  PacedRelay(PseudoTerminal& a, PseudoTerminal& b, std::int64_t baud);
  ~PacedRelay();
  PacedRelay(const PacedRelay&) = delete;
  PacedRelay& operator=(const PacedRelay&) = delete;

 private:
  void Pump(int from, int to);

  std::chrono::nanoseconds byteTime_;
  std::atomic<bool> stop_{false};
  std::thread ab_;
  std::thread ba_;
};

}  // namespace marlin::test
