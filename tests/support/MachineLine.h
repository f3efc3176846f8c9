#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tests/support/Peer.h"
#include "transfer/Xmodem.h"

namespace marlin::test {

// One fault on the line between a transfer and its peer, struck once.
struct LineFault {
  enum class Kind : std::uint8_t {
    kNone,
    kFlipByte,        // the byte at `at` is inverted
    kDropBytes,       // `length` bytes from `at` are lost
    kDuplicateAck,    // the first ACK at or after `at` arrives twice
    kDuplicateBytes,  // `length` bytes from `at` arrive twice, one run after the other
  };
  Kind kind = Kind::kNone;
  bool toMachine = false;  // strikes the bytes the peer sends, else those the machine sends
  std::size_t at = 0;      // counted in that direction's bytes from the start
  std::size_t length = 1;
};

// Plays the session's receive worker for a transfer machine on a line's far end: every byte
// that arrives goes to the machine at once, Tick runs between reads, and what the machine
// sends goes out at once; a fault can be struck on the way. With a rate, both directions are
// held to the pace of a real line of that many bits per second (10 bits a byte).
class MachineLine : public xmodem::Sink {
 public:
  explicit MachineLine(int fd, LineFault fault = {}, std::int64_t baud = 0);

  void SendBytes(std::span<const std::uint8_t> bytes) override;
  void Report(const xmodem::Progress& progress) override { last_ = progress; }

  // Runs `atByte` once, when the bytes handed to the machine first reach `count`.
  void AtByte(std::size_t count, std::function<void()> action);
  // Runs until the machine has finished and the peer has ended, or one of them has ended
  // and the other has not followed within `grace`, or `limit` passed. True when the machine
  // finished.
  bool Run(xmodem::Machine& machine, LinePeer& peer, std::chrono::seconds limit,
           std::chrono::seconds grace = std::chrono::seconds(15));

  const xmodem::Progress& LastReport() const { return last_; }

 private:
  std::vector<std::uint8_t> Strike(std::span<const std::uint8_t> bytes, bool toMachine);
  void Pace(std::size_t count);

  int fd_;
  LineFault fault_;
  std::chrono::nanoseconds byteTime_{};
  std::chrono::steady_clock::time_point lineFreeAt_{};
  std::size_t sent_ = 0;
  std::size_t received_ = 0;
  bool struck_ = false;
  std::vector<std::uint8_t> repeat_;  // the run to be duplicated, so far
  std::size_t actionAt_ = 0;
  std::function<void()> action_;
  xmodem::Progress last_;
};

// Writes all of `bytes` to a non-blocking descriptor; throws std::system_error on failure.
void WriteAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace marlin::test
