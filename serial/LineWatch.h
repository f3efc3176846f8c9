#pragma once

#include <chrono>
#include <optional>

namespace marlin {

class TComPort;

// Watches the port for a line that goes away and opens it again, with the same number and
// settings, once its device is back and has settled. Driven by the line's thread: the loss is
// seen as soon as the line reports it; while the line is gone the device file is looked at
// only a few times a second, so the wait costs next to nothing.
class LineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a device that came back is left alone before it is opened: an adapter that is
  // plugged in shows its device file before the system has set its permissions and links.
  static constexpr auto kSettleTime = std::chrono::milliseconds(500);
  // How often the device file of a lost line is looked for.
  static constexpr auto kLookInterval = std::chrono::milliseconds(200);
  // A network port cannot be looked for, only connected to: the pause before each new
  // attempt doubles from the first to the longest, so a server that stays away costs little.
  static constexpr auto kFirstRetryPause = std::chrono::milliseconds(500);
  static constexpr auto kLongestRetryPause = std::chrono::milliseconds(10000);

  enum class Event {
    kNone,
    kLost,          // the line went away; the port keeps its descriptor until ReleaseLost
    kReopened,      // the device came back and the port is open again (ConfigOK tells whether
                    // its driver took the settings, as after any Open)
    kReopenFailed,  // the device came back but did not open; tried again later
  };

  explicit LineWatch(TComPort& port) : port_(port) {}

  Event Tick(Clock::time_point now);
  // A port that did not come up at its first try and is kept for another (see
  // TComPort::KeepForReconnect): it is tried again as a dropped one is.
  void Retry(Clock::time_point now);
  // While the line is watched, only the line itself brings news; otherwise the time Tick
  // wants to run next. A connection under way wants it again soon (Time::min()).
  std::optional<Clock::time_point> Due() const;

 private:
  enum class State { kWatching, kGone, kSettling, kReconnecting };

  Event WhileGone(Clock::time_point now);
  Event WhileSettling(Clock::time_point now);
  Event Reconnect(Clock::time_point now);
  Event AfterReconnect(Clock::time_point now);

  TComPort& port_;
  State state_ = State::kWatching;
  Clock::time_point nextLook_{};
  Clock::time_point settledAt_{};
  Clock::duration retryPause_ = kFirstRetryPause;
};

}  // namespace marlin
