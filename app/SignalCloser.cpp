#include "app/SignalCloser.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QWidget>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace marlin {

namespace {

constexpr std::array<int, 2> kClosingSignals = {SIGTERM, SIGINT};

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
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  return fds;
}

}  // namespace

SignalCloser::SignalCloser(QWidget& window) : SignalCloser(window, MakeSocketPair()) {}

SignalCloser::SignalCloser(QWidget& window, std::array<int, 2> socketPair)
    : window_(window), readEnd_(socketPair[0]), writeEnd_(socketPair[1]) {
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.Get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalCloser::SignalArrived);
  signalWriteFd = writeEnd_.Get();
  for (int s : kClosingSignals) {
    if (!SetHandler(s, OnSignal)) {
      throw std::runtime_error(std::string("sigaction: ") + std::strerror(errno));
    }
  }
}

SignalCloser::~SignalCloser() {
  // Both signals were accepted by the constructor, so restoring them cannot fail.
  for (int s : kClosingSignals) static_cast<void>(SetHandler(s, SIG_DFL));
  signalWriteFd = -1;
}

void SignalCloser::SignalArrived() {
  std::array<char, 64> drain{};
  while (::read(readEnd_.Get(), drain.data(), drain.size()) > 0) {
  }
  window_.close();
}

}  // namespace marlin
