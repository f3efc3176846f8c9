#pragma once

#include <optional>

#include "serial/ModemLines.h"

namespace marlin {

// The modem lines of a serial descriptor: DTR and RTS set and cleared one at a time
// (TIOCMBIS, TIOCMBIC), BREAK held (TIOCSBRK, TIOCCBRK), the input lines read (TIOCMGET).
// A pseudo-terminal and some adapters have no modem lines: the call then fails with the
// driver's reason.
ControlResult SetModemLine(int fd, OutputLine line, bool on);
std::optional<InputLines> ReadModemLines(int fd);
std::optional<OutputLevels> ReadOutputLevels(int fd);

// What waiting for a change of the input lines came to.
enum class ModemWait {
  kChanged,
  // The driver cannot wait (TIOCMIWAIT unknown to it): look once a second instead.
  kUnsupported,
  // A signal ended the wait (see ModemWaiter).
  kInterrupted,
  kFailed,
};
// Blocks until CTS, DSR, DCD or RI changes, for as long as that takes: only for a thread of
// its own (ModemWaiter).
ModemWait WaitModemChange(int fd);

// Received breaks and framing, parity and overrun errors counted by the driver since it
// came up (TIOCGICOUNT on Linux); nullopt where the driver does not count.
std::optional<LineEvents> ReadLineEventCounts(int fd);

}  // namespace marlin
