#pragma once

#include <cstdint>
#include <span>

#include "terminal/ReceiveObserver.h"

namespace marlin {

// Sees the line both ways: every received chunk first, before a transfer can take the stream
// over (it must take nothing: OnReceived returns 0), and every piece of output as it is
// queued for the line, in the queue's order, on whichever thread queued it.
class LineObserver : public ReceiveObserver {
 public:
  virtual void OnSent(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace marlin
