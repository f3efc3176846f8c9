#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace marlin {

// Everything the program sends to the port waits here until the line's thread hands it to the
// line as the line takes it, so no sender ever waits for a slow or blocked line. One queue for
// all senders keeps their bytes in the order they were handed in: what one sender enqueues
// whole (a block line) leaves whole, never with another sender's bytes inside it.
//
// The queue is bounded. A line that has taken nothing for kStallTime while bytes wait is
// stalled; a stalled queue takes no more bytes until the line takes some again. Time is the
// senders' business: Enqueue and Stalled read the clock, the line's thread never does.
//
// Its lock guards nothing but the bytes: it is held to copy them in or out, never across a
// write to the line.
class OutputQueue {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::chrono::seconds kStallTime{5};

  // What Peek handed out, to be named again when the line has taken part of it.
  struct Front {
    std::size_t size = 0;
    std::uint64_t generation = 0;
  };

  explicit OutputQueue(std::function<Clock::time_point()> now = Clock::now);

  // Appends all of bytes, or nothing when they do not fit or the line was found stalled.
  bool Enqueue(std::string_view bytes);
  // Copies the oldest waiting bytes, as many as fit, into `into`.
  Front Peek(std::span<std::uint8_t> into) const;
  // The line took the first `taken` bytes of what Peek handed out; nothing happens when the
  // queue was cleared since.
  void Consume(const Front& front, std::size_t taken);
  // Drops every waiting byte.
  void Clear();

  std::size_t Room() const;
  std::size_t Backlog() const;
  // Whether bytes have waited kStallTime without the line taking any. Reads the clock.
  bool Stalled();

 private:
  std::size_t BacklogLocked() const { return data_.size() - head_; }

  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::string data_;
  std::size_t head_ = 0;
  std::uint64_t generation_ = 0;
  // The line took bytes since the last Stalled, which starts the wait again from its own now.
  bool restarted_ = false;
  bool stalled_ = false;
  // When the line last took a byte, or the queue last went from empty to waiting, as the
  // last Stalled saw it.
  Clock::time_point lastProgress_{};
};

}  // namespace marlin
