#include "serial/OutputQueue.h"

#include <algorithm>
#include <utility>

namespace marlin {

OutputQueue::OutputQueue(Writer writer, std::function<Clock::time_point()> now)
    : writer_(std::move(writer)), now_(std::move(now)) {
  data_.reserve(kCapacity);
}

bool OutputQueue::Enqueue(std::string_view bytes) {
  if (bytes.size() > Room() || Stalled()) return false;
  // A line idle until now has not stalled: its time starts with the first waiting byte.
  if (Backlog() == 0) lastProgress_ = now_();
  if (head_ > 0) {
    data_.erase(0, head_);
    head_ = 0;
  }
  data_ += bytes;
  return true;
}

void OutputQueue::Flush() {
  if (Backlog() == 0) return;
  const auto* waiting = reinterpret_cast<const std::uint8_t*>(data_.data()) + head_;
  const std::size_t taken = std::min(writer_({waiting, Backlog()}), Backlog());
  if (taken == 0) return;
  lastProgress_ = now_();
  head_ += taken;
  if (head_ == data_.size()) Clear();
}

void OutputQueue::Clear() {
  data_.clear();
  head_ = 0;
}

bool OutputQueue::Stalled() const {
  return Backlog() > 0 && now_() - lastProgress_ >= kStallTime;
}

}  // namespace marlin
