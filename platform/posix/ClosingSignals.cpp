#include "platform/ClosingSignals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace marlin {
namespace {

// SIGHUP: the terminal the program was started from went away.
constexpr std::array<int, 3> kClosingSignals = {SIGTERM, SIGINT, SIGHUP};

// The handler may only touch what is async-signal-safe: one descriptor and write().
std::atomic<int> signalWriteFd{-1};

void OnSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  const int fd = signalWriteFd.load();
  // A full socket means a close is already pending, so a failed write loses nothing.
  if (fd >= 0) {
    const ssize_t written = ::write(fd, &byte, 1);
    static_cast<void>(written);
  }
  errno = savedErrno;
}

bool SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0;
}

std::array<int, 2> MakeSocketPair() {
  std::array<int, 2> fds{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  return fds;
}

}  // namespace

ClosingSignals::ClosingSignals() {
  const std::array<int, 2> fds = MakeSocketPair();
  readEnd_ = UniqueFd(fds[0]);
  writeEnd_ = UniqueFd(fds[1]);
  signalWriteFd = writeEnd_.Get();
  for (int s : kClosingSignals) {
    if (!SetHandler(s, OnSignal))
      throw std::system_error(errno, std::generic_category(), "sigaction");
  }
}

ClosingSignals::~ClosingSignals() {
  // Every signal was accepted by the constructor, so restoring them cannot fail.
  for (int s : kClosingSignals) static_cast<void>(SetHandler(s, SIG_DFL));
  signalWriteFd = -1;
}

void ClosingSignals::Drain() {
  std::array<char, 64> drain{};
  while (::read(readEnd_.Get(), drain.data(), drain.size()) > 0) {
  }
}

}  // namespace marlin
