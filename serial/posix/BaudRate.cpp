#include "serial/posix/BaudRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace marlin {

std::optional<std::int32_t> ReadBaudRate(int fd) {
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return static_cast<std::int32_t>(tio.c_ospeed);
}

bool ApplyBaudRate(int fd, std::int32_t baud) {
  // Rate 0 would mean "hang up" to the driver, which is not a speed.
  if (baud <= 0) return false;
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  // BOTHER in the output bits and none in the input bits makes the input speed follow it.
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  if (::ioctl(fd, TCSETS2, &tio) != 0) return false;
  return ReadBaudRate(fd) == baud;
}

}  // namespace marlin
