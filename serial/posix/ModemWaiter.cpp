#include "serial/posix/ModemWaiter.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "serial/posix/ModemLines.h"

namespace marlin {

namespace {

// The signal that ends a waiter's wait. Ignored by default, so one that reaches the process
// from elsewhere harms nothing, and no socket here asks for it.
constexpr int kWakeSignal = SIGURG;
// How often Stop repeats its signal while the waiter has not noticed it.
constexpr std::chrono::milliseconds kSignalRepeat{5};

void Woken(int /*signal*/) {}

// Without SA_RESTART, so the signal ends the wait with EINTR instead of resuming it.
void InstallWakeHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = Woken;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(kWakeSignal, &action, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
  });
}

}  // namespace

void ModemWaiter::Start(int fd, std::function<void()> changed) {
  Stop();
  InstallWakeHandler();
  changed_ = std::move(changed);
  stop_ = false;
  ended_ = false;
  finished_ = false;
  thread_ = std::thread([this, fd] { Run(fd); });
}

void ModemWaiter::Run(int fd) {
  // A thread started from one that blocks signals inherits the block: Stop's signal must get
  // through all the same.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kWakeSignal);
  ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
  while (!stop_.load()) {
    const ModemWait result = WaitModemChange(fd);
    if (stop_.load()) break;
    if (result == ModemWait::kInterrupted) continue;
    if (result != ModemWait::kChanged) ended_ = true;
    changed_();
    if (ended_.load()) break;
  }
  const std::lock_guard lock(mutex_);
  finished_ = true;
  done_.notify_all();
}

void ModemWaiter::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      ::pthread_kill(thread_.native_handle(), kWakeSignal);
      done_.wait_for(lock, kSignalRepeat);
    }
  }
  thread_.join();
}

}  // namespace marlin
