#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace marlin {

// Waits for the input lines of one open tty to change, in a thread of its own: the line's
// thread sleeps in poll, which does not see them. Each change runs `changed` on the waiter's
// thread. A driver that cannot wait (a pseudo-terminal) or a wait that fails (an adapter
// unplugged) ends the waiter, after one last call of `changed`, so its owner can look at the
// lines another way.
//
// The wait blocks in the kernel with no time-out: Stop ends it with a signal, sent to the
// waiter's thread alone until the thread has noticed, so a signal that comes just before
// the wait begins is not lost.
class ModemWaiter {
 public:
  ModemWaiter() = default;
  ~ModemWaiter() { Stop(); }
  ModemWaiter(const ModemWaiter&) = delete;
  ModemWaiter& operator=(const ModemWaiter&) = delete;

  // fd must stay open until Stop returns.
  void Start(int fd, std::function<void()> changed);
  void Stop();
  // Whether the waiter ran and ended by itself: the driver cannot wait, or the wait failed.
  bool Ended() const { return ended_.load(); }
  bool Running() const { return thread_.joinable() && !ended_.load(); }

 private:
  void Run(int fd);

  std::function<void()> changed_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;  // the thread's function has returned; under mutex_
};

}  // namespace marlin
