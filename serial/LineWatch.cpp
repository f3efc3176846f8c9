/*
 * Steps a state machine that notices a lost line and brings it back. Each Tick returns one event,
 * and Due tells the caller when the next step is wanted. A local device must be found and settle
 * before it is reopened, while a network port is simply connected to and then polled by later
 * ticks.
 */
#include "serial/LineWatch.h"

#include <algorithm>

#include "serial/ComPort.h"

namespace marlin {

LineWatch::Event LineWatch::Tick(Clock::time_point now) {
  if (state_ == State::kReconnecting) return AfterReconnect(now);
  const bool lost = port_.CheckLine();
  if (state_ == State::kWatching) {
    if (!lost) return Event::kNone;
    state_ = State::kGone;
    retryPause_ = kFirstRetryPause;
    // A network port waits 500 ms before its first attempt; a local device is looked for from the
    // next tick on.
    nextLook_ = port_.Remote() ? now + retryPause_ : now;
    return Event::kLost;
  }
  // The user opened or closed a port meanwhile: that port is no longer ours to bring back.
  if (!lost) {
    state_ = State::kWatching;
    return Event::kNone;
  }
  return state_ == State::kGone ? WhileGone(now) : WhileSettling(now);
}

void LineWatch::Retry(Clock::time_point now) {
  state_ = State::kGone;
  retryPause_ = kFirstRetryPause;
  nextLook_ = now + retryPause_;
}

std::optional<LineWatch::Clock::time_point> LineWatch::Due() const {
  switch (state_) {
    case State::kWatching:
      return std::nullopt;
    case State::kGone:
      return nextLook_;
    case State::kSettling:
      return settledAt_;
    case State::kReconnecting:
      break;
  }
  // The earliest possible time counts as already due, whatever the clock says.
  return Clock::time_point::min();
}

LineWatch::Event LineWatch::WhileGone(Clock::time_point now) {
  if (now < nextLook_) return Event::kNone;
  if (port_.Remote()) return Reconnect(now);
  nextLook_ = now + kLookInterval;
  if (!port_.DevicePresent()) return Event::kNone;
  state_ = State::kSettling;
  settledAt_ = now + kSettleTime;
  return Event::kNone;
}

LineWatch::Event LineWatch::WhileSettling(Clock::time_point now) {
  if (now < settledAt_) return Event::kNone;
  port_.ReopenLost();
  if (port_.Opened()) {
    state_ = State::kWatching;
    return Event::kReopened;
  }
  state_ = State::kGone;
  // The device must then be found and settle again, so the next open comes at least 1000 ms after
  // this one.
  nextLook_ = now + kSettleTime;
  return Event::kReopenFailed;
}

LineWatch::Event LineWatch::Reconnect(Clock::time_point now) {
  port_.ReopenLost();
  state_ = State::kReconnecting;
  return AfterReconnect(now);
}

LineWatch::Event LineWatch::AfterReconnect(Clock::time_point now) {
  if (port_.Connecting()) return Event::kNone;
  if (!port_.Lost()) {
    state_ = State::kWatching;
    return port_.Opened() ? Event::kReopened : Event::kNone;
  }
  state_ = State::kGone;
  // Pauses after a loss run 500, 1000, 2000, 4000, 8000, then 10000 ms, because 16000 is capped.
  retryPause_ = std::min<Clock::duration>(retryPause_ * 2, kLongestRetryPause);
  nextLook_ = now + retryPause_;
  return Event::kReopenFailed;
}

}  // namespace marlin
