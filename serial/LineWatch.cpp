#include "serial/LineWatch.h"

#include "serial/ComPort.h"

namespace marlin {

LineWatch::Event LineWatch::Tick(Clock::time_point now) {
  const bool lost = port_.CheckLine();
  if (state_ == State::kWatching) {
    if (!lost) return Event::kNone;
    state_ = State::kGone;
    nextLook_ = now;
    return Event::kLost;
  }
  // The user opened or closed a port meanwhile: that port is no longer ours to bring back.
  if (!lost) {
    state_ = State::kWatching;
    return Event::kNone;
  }
  return state_ == State::kGone ? WhileGone(now) : WhileSettling(now);
}

LineWatch::Event LineWatch::WhileGone(Clock::time_point now) {
  if (now < nextLook_) return Event::kNone;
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
  nextLook_ = now + kSettleTime;
  return Event::kReopenFailed;
}

}  // namespace marlin
