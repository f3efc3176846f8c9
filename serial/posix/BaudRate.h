#pragma once

#include <cstdint>
#include <optional>

namespace marlin {

// Line speeds through Linux's termios2, which takes any rate in bits per second rather than
// only the rates that have a Bnnn constant. This lives apart from the <termios.h> code because
// the kernel's termios headers cannot be included beside it.

// The output speed the driver holds for the open tty `fd`; nullopt when it cannot be read.
std::optional<std::int32_t> ReadBaudRate(int fd);

// Sets input and output speed to `baud` and reads it back: false when the rate is not
// positive, the driver refuses it, or the driver kept another rate.
bool ApplyBaudRate(int fd, std::int32_t baud);

}  // namespace marlin
