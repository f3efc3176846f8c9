#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace marlin::sim {

// 8 data bits, two stop bits and the start bit: the line the terminal configures.
inline constexpr std::int64_t kBitsPerByte = 11;
inline constexpr std::int64_t kDefaultPaceBaud = 115200;

// Holds output to the speed of a real serial line: at most baud / 11 bytes a second. The
// line is modelled as busy until `busyUntil_`; a short burst window lets the caller write in
// chunks instead of byte by byte.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // A baud rate of 0 means no pacing.
  explicit Pacer(std::int64_t baud);

  // Bytes that may be written at `now`.
  std::size_t Allowance(Clock::time_point now) const;
  // Records `count` bytes written at `now`.
  void Spent(std::size_t count, Clock::time_point now);
  // How long from `now` until at least one byte may be written.
  Clock::duration Wait(Clock::time_point now) const;

 private:
  static constexpr auto kBurst = std::chrono::milliseconds(10);

  Clock::duration byteTime_{};
  Clock::time_point busyUntil_{};
};

}  // namespace marlin::sim
