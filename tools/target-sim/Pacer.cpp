/*
 * Paces output by tracking when the line would finish sending what was already written; the caller
 * asks Allowance, writes, then reports the count to Spent.
 */
#include "tools/target-sim/Pacer.h"

#include <algorithm>
#include <limits>

namespace marlin::sim {
namespace {

using std::chrono::nanoseconds;

// Rounded up, so the paced line is never faster than the real one.
nanoseconds ByteTime(std::int64_t baud) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  // At 115200 baud this gives 95487 ns, rounded up from 95486.1.
  return nanoseconds((kBitsPerByte * kNanosPerSecond + baud - 1) / baud);
}

}  // namespace

Pacer::Pacer(std::int64_t baud) {
  if (baud > 0) byteTime_ = ByteTime(baud);
}

std::size_t Pacer::Allowance(Clock::time_point now) const {
  if (byteTime_ == Clock::duration::zero()) return std::numeric_limits<std::size_t>::max();
  // An idle line has the full 10 ms of room, 104 bytes at 115200 baud. Idle time earns no more
  // than that.
  const auto room = now + kBurst - std::max(busyUntil_, now);
  return static_cast<std::size_t>(room / byteTime_);
}

void Pacer::Spent(std::size_t count, Clock::time_point now) {
  busyUntil_ = std::max(busyUntil_, now) + byteTime_ * static_cast<std::int64_t>(count);
}

Pacer::Clock::duration Pacer::Wait(Clock::time_point now) const {
  if (Allowance(now) > 0) return Clock::duration::zero();
  return busyUntil_ + byteTime_ - kBurst - now;
}

}  // namespace marlin::sim
