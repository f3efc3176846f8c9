#include "serial/LineWait.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace marlin {

namespace {

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

LineWait::LineWait() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!wake_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

LineWait::~LineWait() = default;

void LineWait::Wake() {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) already wakes the waiter: that write loses nothing. Any other
  // failure means the descriptor is not the eventfd any more.
  if (::write(wake_.Get(), &one, sizeof one) < 0 && errno != EAGAIN) {
    throw std::system_error(errno, std::generic_category(), "eventfd write");
  }
}

// A POSIX line shows room by its descriptor and tells of its input lines from the device's own
// thread: only read and write are waited on.
LineWait::Ready LineWait::Wait(const LineWaitSet& on,
                               std::optional<std::chrono::milliseconds> timeout) {
  const int readFd = static_cast<int>(on.read);
  const int writeFd = static_cast<int>(on.write);
  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  fds[count++] = {wake_.Get(), POLLIN, 0};
  const nfds_t readAt = readFd >= 0 ? count : 0;
  if (readFd >= 0) fds[count++] = {readFd, POLLIN, 0};
  nfds_t writeAt = 0;
  if (writeFd >= 0 && writeFd == readFd) {
    fds[readAt].events |= POLLOUT;
    writeAt = readAt;
  } else if (writeFd >= 0) {
    writeAt = count;
    fds[count++] = {writeFd, POLLOUT, 0};
  }
  const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  Ready ready;
  if (::poll(fds.data(), count, ms) <= 0) return ready;
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint64_t drained = 0;
    if (::read(wake_.Get(), &drained, sizeof drained) < 0 && errno != EAGAIN) {
      throw std::system_error(errno, std::generic_category(), "eventfd read");
    }
  }
  if (readAt != 0) {
    ready.readable = (fds[readAt].revents & POLLIN) != 0;
    ready.hungUp = (fds[readAt].revents & kHangUpEvents) != 0;
  }
  if (writeAt != 0) {
    ready.writable = (fds[writeAt].revents & POLLOUT) != 0;
    ready.hungUp = ready.hungUp || (fds[writeAt].revents & kHangUpEvents) != 0;
  }
  return ready;
}

}  // namespace marlin
