#pragma once

#include "platform/UniqueFd.h"

namespace marlin {

// Turns the requests of the system to end the program (the terminal it runs in closed, a
// kill, Ctrl+C) into a descriptor that becomes readable, for an event loop to wait on. The
// handlers do no more than write one byte. On Windows a window program gets no such
// signals: the end of the session reaches its window as a close, and there is no descriptor.
class ClosingSignals {
 public:
  ClosingSignals();   // installs the handlers; throws std::system_error
  ~ClosingSignals();  // restores the default handling
  ClosingSignals(const ClosingSignals&) = delete;
  ClosingSignals& operator=(const ClosingSignals&) = delete;

  // Readable after a signal arrived; -1 where the platform delivers none.
  int WakeDescriptor() const { return readEnd_.Get(); }
  // Consumes what the signals wrote since the last call.
  void Drain();

 private:
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
};

}  // namespace marlin
