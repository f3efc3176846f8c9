#include "serial/posix/LineErrorCounter.h"

#include <sys/ioctl.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace marlin {

namespace {

std::optional<LineErrorCounts> ReadCounters(int fd) {
#ifdef TIOCGICOUNT
  serial_icounter_struct counters{};
  if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &counters) != 0) return std::nullopt;
  LineErrorCounts counts;
  counts.framing = static_cast<unsigned>(counters.frame);
  // The hardware's overruns and the driver's own buffer's are one thing to the user.
  counts.overrun = static_cast<unsigned>(static_cast<unsigned>(counters.overrun) +
                                         static_cast<unsigned>(counters.buf_overrun));
  counts.parity = static_cast<unsigned>(counters.parity);
  counts.breaks = static_cast<unsigned>(counters.brk);
  return counts;
#else
  static_cast<void>(fd);
  return std::nullopt;
#endif
}

}  // namespace

void LineErrorCounter::Start(int fd) {
  start_ = ReadCounters(fd);
}

// The driver's counters run from its own start and wrap at 32 bits; the difference in
// unsigned arithmetic is right across one wrap.
std::optional<LineErrorCounts> LineErrorCounter::Since(int fd) const {
  const std::optional<LineErrorCounts> now = ReadCounters(fd);
  if (!now || !start_) return std::nullopt;
  const auto since = [](std::uint64_t to, std::uint64_t from) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(to - from));
  };
  LineErrorCounts counts;
  counts.framing = since(now->framing, start_->framing);
  counts.overrun = since(now->overrun, start_->overrun);
  counts.parity = since(now->parity, start_->parity);
  counts.breaks = since(now->breaks, start_->breaks);
  return counts;
}

}  // namespace marlin
