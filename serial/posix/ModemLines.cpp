/*
 * Turns requests on a serial descriptor into ioctl calls and their outcome into a value: a
 * ControlResult with a German reason, an optional that is empty on failure, or a ModemWait.
 * Nothing is kept between calls, and the descriptor stays the caller's to close. PosixSerialDevice
 * switches and reads through these functions, while ModemWaiter runs the blocking wait on its own
 * thread.
 */
#include "serial/posix/ModemLines.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <string>
#include <system_error>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "platform/FileError.h"

namespace marlin {

namespace {

ControlResult Refused(OutputLine line, int error) {
  // Both errors are how a driver turns down a request it does not know, so the text names the line
  // instead of a system reason.
  if (error == ENOTTY || error == EINVAL) {
    return ControlRefused(std::string("Der Treiber dieses Ports kennt keine Leitung ") +
                          OutputLineName(line));
  }
  return ControlRefused(std::string(OutputLineName(line)) + " lässt sich nicht schalten: " +
                        ErrorReason(std::error_code(error, std::generic_category())));
}

}  // namespace

ControlResult SetModemLine(int fd, OutputLine line, bool on) {
  int result = 0;
  if (line == OutputLine::kBreak) {
    result = ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK);
  } else {
    const int bits = line == OutputLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
    // Only the bits in the mask change: raising DTR leaves RTS as it was, without reading the old
    // levels first.
    result = ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
  }
  if (result != 0) return Refused(line, errno);
  return ControlDone();
}

std::optional<InputLines> ReadModemLines(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) return std::nullopt;
  return InputLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                    (bits & TIOCM_RNG) != 0};
}

std::optional<OutputLevels> ReadOutputLevels(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) return std::nullopt;
  return OutputLevels{(bits & TIOCM_DTR) != 0, (bits & TIOCM_RTS) != 0};
}

ModemWait WaitModemChange(int fd) {
#ifdef TIOCMIWAIT
  if (::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG) == 0) {
    return ModemWait::kChanged;
  }
  // ModemWaiter goes round its loop on this result and looks at its stop flag; the two results
  // below end it.
  if (errno == EINTR) return ModemWait::kInterrupted;
  return errno == ENOTTY || errno == EINVAL ? ModemWait::kUnsupported : ModemWait::kFailed;
#else
  (void)fd;
  return ModemWait::kUnsupported;
#endif
}

std::optional<LineEvents> ReadLineEventCounts(int fd) {
#ifdef TIOCGICOUNT
  serial_icounter_struct counts{};
  if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  // As unsigned values the counts stay usable past the int range: -1 becomes 4294967295, and one
  // more error gives 0.
  return LineEvents{
      static_cast<std::uint32_t>(counts.brk), static_cast<std::uint32_t>(counts.frame),
      static_cast<std::uint32_t>(counts.parity), static_cast<std::uint32_t>(counts.overrun)};
#else
  (void)fd;
  return std::nullopt;
#endif
}

}  // namespace marlin
