#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "terminal/ReceiveObserver.h"

namespace marlin {

// How long the typist waits for a character's echo before it sends the next one anyway.
struct TypingPace {
  std::chrono::steady_clock::duration character;
  std::chrono::steady_clock::duration lineEnd;  // after a CR
};

// The pace for a line: a character waits about one round trip on the line (the character
// out, its echo back) with a little room for the receiving side; a line end waits long
// enough for a small target to digest the line.
TypingPace PaceForBaud(std::int32_t baud);

// Types bytes to the target as a person would, paced by the target's echo: the next byte
// goes when the previous one has come back, or when its time-out has run out. The clock and
// the line are handed in, so the machine runs against a scripted echo as well as the port.
class Typist {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Typist(std::function<void(std::uint8_t)> send);

  // Sends the first byte at once. Nothing runs for empty bytes.
  void Start(std::string bytes, TypingPace pace, Clock::time_point now);
  // Bytes the target sent, all received before the last byte this typist sent: so none of
  // them can be that byte's echo once an earlier one has released it.
  void Echo(std::string_view received, Clock::time_point now);
  // Time has passed; sends the next byte if the awaited echo is overdue.
  void Tick(Clock::time_point now);
  void Cancel();

  // Typing lasts until the last byte has come back or its time-out has run out.
  bool Running() const { return running_; }
  // When Tick must run next, while typing.
  std::optional<Clock::time_point> Deadline() const;
  std::size_t Sent() const { return next_; }
  std::size_t Total() const { return bytes_.size(); }
  // Bytes that went on a time-out rather than on their predecessor's echo.
  std::size_t TimedOut() const { return timedOut_; }

 private:
  // Bytes sent whose echo has not been seen. An older one whose echo never comes is given
  // up once a newer byte's echo arrives, or when the window is full.
  static constexpr std::size_t kEchoWindow = 16;

  void SendNext(Clock::time_point now);

  std::function<void(std::uint8_t)> send_;
  std::string bytes_;
  TypingPace pace_{};
  std::size_t next_ = 0;
  std::string awaited_;
  Clock::time_point deadline_{};
  bool running_ = false;
  std::size_t timedOut_ = 0;
};

// Received bytes handed from the receive thread to the typist on the main thread. Closed,
// it costs the receive thread one atomic load per chunk. Open, it collects the bytes and
// calls `wake` (on the receive thread) when the first of a batch arrives, so the main
// thread hears of an echo at once instead of at its next display tick.
class EchoChannel final : public ReceiveObserver {
 public:
  explicit EchoChannel(std::function<void()> wake);

  void Open();
  void Close();
  // On the receive thread; takes nothing from the stream.
  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override;
  // The bytes that arrived since the last Take; the next byte wakes the main thread again.
  std::string Take();

 private:
  // More than any echo that the typist waits for between two wakes; beyond it bytes are
  // left out, which costs at most a time-out.
  static constexpr std::size_t kCapacity = 4096;

  std::function<void()> wake_;
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::string bytes_;
  bool wakePending_ = false;
};

}  // namespace marlin
