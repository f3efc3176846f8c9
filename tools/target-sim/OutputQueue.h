#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marlin::sim {

// Bytes waiting for the line. A flood queues megabytes that leave a few kilobytes at a time,
// so the consumed front is dropped in bulk rather than on every write.
class OutputQueue {
 public:
  void Append(std::string_view bytes) { data_ += bytes; }
  bool Empty() const { return head_ == data_.size(); }
  std::string_view Front() const { return std::string_view(data_).substr(head_); }
  void Consume(std::size_t count) {
    head_ += count;
    if (head_ == data_.size()) {
      data_.clear();
      head_ = 0;
    } else if (head_ > data_.size() / 2) {
      data_.erase(0, head_);
      head_ = 0;
    }
  }

 private:
  std::string data_;
  std::size_t head_ = 0;
};

}  // namespace marlin::sim
