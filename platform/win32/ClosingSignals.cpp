#include "platform/ClosingSignals.h"

namespace marlin {

// A window program on Windows has no console whose signals could end it: closing the
// session or the task manager's "end task" reaches the window as a close message.
ClosingSignals::ClosingSignals() = default;
ClosingSignals::~ClosingSignals() = default;

void ClosingSignals::Drain() {}

}  // namespace marlin
