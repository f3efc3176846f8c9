// marlin-target-sim: a simulated Z80 target on a pseudo-terminal, linked as DIR/ports/comN.

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <system_error>

#include "tools/target-sim/Monitor.h"
#include "tools/target-sim/Options.h"
#include "tools/target-sim/OutputQueue.h"
#include "tools/target-sim/Pacer.h"
#include "tools/target-sim/Pty.h"

namespace marlin::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;
// How long to wait before looking again at a line that reported a hang-up or an error.
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// How often a running file transfer looks at its time-outs.
constexpr auto kTransferTick = std::chrono::nanoseconds(std::chrono::milliseconds(100));

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) {
  stopSignal = signal;
}

// The stop signals stay blocked except inside ppoll, so one that arrives between two polls
// is not lost: it interrupts the next ppoll at once.
sigset_t InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stopSet;
  sigemptyset(&stopSet);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
    sigaddset(&stopSet, signal);
  }
  sigset_t waitMask;
  if (::sigprocmask(SIG_BLOCK, &stopSet, &waitMask) != 0) {
    throw std::system_error(errno, std::generic_category(), "sigprocmask");
  }
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGHUP);
  return waitMask;
}

timespec ToTimespec(std::chrono::nanoseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((wait - seconds).count())};
}

class Simulator {
 public:
  Simulator(const Options& options, const sigset_t& waitMask)
      : link_(options.LinkPath(), pty_.SlavePath()),
        monitor_(options.StorePath(), options.faults),
        storeDelay_(options.faults.storeDelayMs),
        pacer_(options.paceBaud),
        waitMask_(waitMask) {
    output_.Append(monitor_.Start());
  }

  void AnnounceReady() const {
    std::cout << "ready " << pty_.SlavePath().string() << ' ' << link_.Path().string() << std::endl;
  }

  void Run() {
    while (stopSignal == 0) Step();
  }

 private:
  void Step() {
    const auto now = Pacer::Clock::now();
    pollfd line{pty_.Master(), POLLIN, 0};
    const timespec* timeout = nullptr;
    timespec pause{};
    if (lineStopped_) line.events = 0;
    if (monitor_.Storing()) {
      if (now >= storedAt_) {
        output_.Append(monitor_.FinishStoring());
      } else {
        pause = ToTimespec(storedAt_ - now);
        timeout = &pause;
      }
    }
    if (!output_.Empty()) {
      if (pacer_.Allowance(now) > 0) {
        line.events |= POLLOUT;
      } else {
        pause = ToTimespec(pacer_.Wait(now));
        timeout = &pause;
      }
    }
    if (monitor_.Transferring() &&
        (timeout == nullptr || pause.tv_sec > 0 || pause.tv_nsec > kTransferTick.count())) {
      pause = ToTimespec(kTransferTick);
      timeout = &pause;
    }
    if (::ppoll(&line, 1, timeout, &waitMask_) < 0) {
      if (errno == EINTR) return;
      throw std::system_error(errno, std::generic_category(), "ppoll");
    }
    if (line.revents & POLLIN) ReadLine(now);
    if (line.revents & POLLOUT) WriteLine();
    if (line.revents & (POLLHUP | POLLERR)) PauseAfterHangUp();
    output_.Append(monitor_.Tick());
  }

  void ReadLine(Pacer::Clock::time_point now) {
    std::array<char, kReadChunk> buffer;
    const ssize_t n = ::read(pty_.Master(), buffer.data(), buffer.size());
    if (n > 0) {
      const bool wasStoring = monitor_.Storing();
      output_.Append(monitor_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
      if (!wasStoring && monitor_.Storing()) storedAt_ = now + storeDelay_;
      if (monitor_.LineStopped() && !lineStopped_) StopLine();
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
      throw std::system_error(errno, std::generic_category(), "read");
    }
  }

  void WriteLine() {
    const auto now = Pacer::Clock::now();
    const std::string_view pending = output_.Front();
    const std::size_t count = std::min(pending.size(), pacer_.Allowance(now));
    const ssize_t n = ::write(pty_.Master(), pending.data(), count);
    if (n > 0) {
      output_.Consume(static_cast<std::size_t>(n));
      pacer_.Spent(static_cast<std::size_t>(n), now);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
      throw std::system_error(errno, std::generic_category(), "write");
    }
  }

  // As a line whose flow control is held off: the terminal's writes find no room at all.
  // What it already wrote stays unread.
  void StopLine() {
    lineStopped_ = true;
    if (::tcflow(pty_.Slave(), TCOOFF) != 0) {
      throw std::system_error(errno, std::generic_category(), "tcflow");
    }
  }

  // Our own slave descriptor normally prevents a hang-up; should one still be reported, the
  // poll would return at once forever, so wait a little instead of spinning.
  void PauseAfterHangUp() {
    const timespec pause = ToTimespec(kRetryPause);
    ::ppoll(nullptr, 0, &pause, &waitMask_);
  }

  Pty pty_;
  PortLink link_;
  Monitor monitor_;
  std::chrono::milliseconds storeDelay_;
  Pacer::Clock::time_point storedAt_{};
  bool lineStopped_ = false;
  Pacer pacer_;
  OutputQueue output_;
  sigset_t waitMask_;
};

}  // namespace
}  // namespace marlin::sim

int main(int argc, char** argv) {
  using namespace marlin::sim;
  const auto parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "marlin-target-sim: " << *error << '\n' << kUsage;
    return 2;
  }
  // A script that stops reading our standard output must not kill us before the link is gone.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const sigset_t waitMask = InstallStopSignals();
    Simulator simulator(std::get<Options>(parsed), waitMask);
    simulator.AnnounceReady();
    simulator.Run();
  } catch (const std::exception& e) {
    std::cerr << "marlin-target-sim: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
