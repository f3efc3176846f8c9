#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace marlin {

// Everything the program sends to the port waits here and is written as the line takes it,
// so no caller ever waits for a slow or blocked line. One queue for all senders keeps their
// bytes in the order they were handed in: what one sender enqueues whole (a block line)
// leaves whole, never with another sender's bytes inside it.
//
// The queue is bounded. A line that has taken nothing for kStallTime while bytes wait is
// stalled; a stalled queue takes no more bytes until the line takes some again.
class OutputQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes what the line takes now, without waiting; returns how many bytes it took.
  using Writer = std::function<std::size_t(std::span<const std::uint8_t>)>;

  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::chrono::seconds kStallTime{5};

  explicit OutputQueue(Writer writer, std::function<Clock::time_point()> now = Clock::now);

  // Appends all of bytes, or nothing when they do not fit or the line is stalled.
  bool Enqueue(std::string_view bytes);
  // Hands the line what it takes now.
  void Flush();
  // Drops every waiting byte.
  void Clear();

  std::size_t Room() const { return kCapacity - Backlog(); }
  std::size_t Backlog() const { return data_.size() - head_; }
  bool Stalled() const;

 private:
  Writer writer_;
  std::function<Clock::time_point()> now_;
  std::string data_;
  std::size_t head_ = 0;
  // When the line last took a byte, or the queue last went from empty to waiting.
  Clock::time_point lastProgress_;
};

}  // namespace marlin
