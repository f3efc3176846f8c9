/*
 * Carries bytes between a descriptor and a transfer machine in one polling loop, damaging or
 * slowing them on the way. Incoming bytes pass Strike, then Pace, then reach the machine; what the
 * machine sends arrives in SendBytes and takes the same two steps before WriteAll. Both directions
 * share one fault, struck at most once, and one pacing clock.
 */
#include "tests/support/MachineLine.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace marlin::test {
namespace {

constexpr int kPollMs = 5;
constexpr std::size_t kReadChunk = 4096;
constexpr std::int64_t kBitsPerByte = 10;

}  // namespace

MachineLine::MachineLine(int fd, LineFault fault, std::int64_t baud) : fd_(fd), fault_(fault) {
  // At 115200 baud this gives 10'000'000'000 / 115200 = 86805 ns a byte; without a rate byteTime_
  // stays zero, which switches Pace off.
  if (baud > 0) byteTime_ = std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / baud);
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "write to the line");
    } else {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, kPollMs);
    }
  }
}

void MachineLine::SendBytes(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> out = Strike(bytes, false);
  Pace(out.size());
  WriteAll(fd_, out);
}

void MachineLine::AtByte(std::size_t count, std::function<void()> action) {
  actionAt_ = count;
  action_ = std::move(action);
}

std::vector<std::uint8_t> MachineLine::Strike(std::span<const std::uint8_t> bytes, bool toMachine) {
  std::size_t& counter = toMachine ? received_ : sent_;
  std::vector<std::uint8_t> out;
  for (std::uint8_t byte : bytes) {
    // Counts bytes as they came in, before the fault, so dropped or doubled bytes do not shift
    // later positions.
    const std::size_t position = counter++;
    const bool due = !struck_ && fault_.kind != LineFault::Kind::kNone &&
                     fault_.toMachine == toMachine && position >= fault_.at;
    if (!due) {
      out.push_back(byte);
      continue;
    }
    switch (fault_.kind) {
      case LineFault::Kind::kFlipByte:
        out.push_back(static_cast<std::uint8_t>(~byte));
        struck_ = true;
        break;
      case LineFault::Kind::kDropBytes:
        // With at = 100 and length = 3, positions 100 to 102 are lost; at 102 the test 103 >= 103
        // ends the fault.
        struck_ = position + 1 >= fault_.at + fault_.length;
        break;
      case LineFault::Kind::kDuplicateAck:
        out.push_back(byte);
        if (byte == xmodem::kAck) {
          out.push_back(byte);
          struck_ = true;
        }
        break;
      case LineFault::Kind::kDuplicateBytes:
        out.push_back(byte);
        repeat_.push_back(byte);
        if (position + 1 >= fault_.at + fault_.length) {
          // The run has already gone out once, so 1 2 3 leaves as 1 2 3 1 2 3. It may span several
          // calls, which is why repeat_ is a member.
          out.insert(out.end(), repeat_.begin(), repeat_.end());
          struck_ = true;
        }
        break;
      case LineFault::Kind::kNone:
        break;
    }
  }
  return out;
}

// Holds the caller until the line would have carried `count` more bytes.
void MachineLine::Pace(std::size_t count) {
  if (byteTime_.count() == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // Idle time earns no credit: with a stale lineFreeAt_, bytes after a pause would go out in a
  // burst.
  if (lineFreeAt_ < now) lineFreeAt_ = now;
  lineFreeAt_ += byteTime_ * static_cast<std::int64_t>(count);
  std::this_thread::sleep_until(lineFreeAt_);
}

bool MachineLine::Run(xmodem::Machine& machine, LinePeer& peer, std::chrono::seconds limit,
                      std::chrono::seconds grace) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> firstEnd;
  std::array<std::uint8_t, kReadChunk> buffer{};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool peerEnded = peer.Exited().has_value();
    if (machine.Finished() && peerEnded) return true;
    if ((machine.Finished() || peerEnded) && !firstEnd) firstEnd = now;
    // The grace runs from the first end seen, whichever side it was, and is not renewed by later
    // bytes.
    if (firstEnd && now - *firstEnd > grace) return machine.Finished();
    if (now - start > limit) return machine.Finished();
    pollfd in{fd_, POLLIN, 0};
    ::poll(&in, 1, kPollMs);
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      const std::vector<std::uint8_t> bytes =
          Strike(std::span(buffer.data(), static_cast<std::size_t>(n)), true);
      Pace(bytes.size());
      if (machine.Finished()) {
        machine.HeardAfterEnd(bytes);
      } else {
        machine.OnBytes(bytes, std::chrono::steady_clock::now());
      }
      // The exchange empties action_ before the call, so it runs once and may itself set a new one
      // through AtByte.
      if (action_ && received_ >= actionAt_) std::exchange(action_, nullptr)();
    }
    if (!machine.Finished()) machine.Tick(std::chrono::steady_clock::now());
  }
}

}  // namespace marlin::test
