/*
 * Keeps the waiting bytes in one string, where head_ skips the part already taken until the next
 * Enqueue cuts it off. The line's thread copies bytes with Peek, writes them without the lock and
 * reports back with Consume; a Clear in between changes the generation and voids that report.
 * Consume only flags progress, and the next Stalled turns the flag into a time.
 */
#include "serial/OutputQueue.h"

#include <algorithm>
#include <utility>

namespace marlin {

OutputQueue::OutputQueue(std::function<Clock::time_point()> now) : now_(std::move(now)) {
  data_.reserve(kCapacity);
}

bool OutputQueue::Enqueue(std::string_view bytes) {
  const Clock::time_point now = now_();
  const std::lock_guard lock(mutex_);
  // All or nothing: with 4000 bytes waiting, 96 more fit and 97 are refused. The subtraction
  // cannot wrap, as the backlog never exceeds kCapacity.
  if (bytes.size() > kCapacity - BacklogLocked() || stalled_) return false;
  // A line idle until now has not stalled: its time starts with the first waiting byte.
  if (BacklogLocked() == 0) {
    lastProgress_ = now;
    restarted_ = false;
  }
  if (head_ > 0) {
    data_.erase(0, head_);
    head_ = 0;
  }
  data_ += bytes;
  return true;
}

OutputQueue::Front OutputQueue::Peek(std::span<std::uint8_t> into) const {
  const std::lock_guard lock(mutex_);
  const std::size_t n = std::min(into.size(), BacklogLocked());
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(head_), n, into.begin());
  return {n, generation_};
}

void OutputQueue::Consume(const Front& front, std::size_t taken) {
  const std::lock_guard lock(mutex_);
  if (front.generation != generation_ || taken == 0) return;
  head_ += std::min(taken, BacklogLocked());
  restarted_ = true;
  stalled_ = false;
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  }
}

void OutputQueue::Clear() {
  const std::lock_guard lock(mutex_);
  data_.clear();
  head_ = 0;
  ++generation_;
  stalled_ = false;
}

std::size_t OutputQueue::Room() const {
  const std::lock_guard lock(mutex_);
  return kCapacity - BacklogLocked();
}

std::size_t OutputQueue::Backlog() const {
  const std::lock_guard lock(mutex_);
  return BacklogLocked();
}

bool OutputQueue::Stalled() {
  const Clock::time_point now = now_();
  const std::lock_guard lock(mutex_);
  // The wait restarts at this call's time, not at the Consume before it, so a stall can be noticed
  // late but not early.
  if (std::exchange(restarted_, false)) lastProgress_ = now;
  stalled_ = BacklogLocked() > 0 && now - lastProgress_ >= kStallTime;
  return stalled_;
}

}  // namespace marlin
