/*
 * Copies bytes between the far ends of two pseudo-terminals with one thread for each direction, so
 * the two ways do not slow each other. Both threads use the caller's terminals by reference, so
 * these must outlive the relay; the destructor sets stop_ and joins.
 */
#include "tests/support/PacedRelay.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>

#include "tests/support/MachineLine.h"

namespace marlin::test {

namespace {

constexpr std::int64_t kBitsPerByte = 10;
// A slice of a chunk is let through once the line would have carried it.
constexpr std::size_t kSliceBytes = 16;
constexpr int kPollMs = 5;

}  // namespace

// The threads start in this list; byteTime_ and stop_ are declared before them and so are ready
// when Pump reads them.
PacedRelay::PacedRelay(PseudoTerminal& a, PseudoTerminal& b, std::int64_t baud)
    : byteTime_(baud > 0 ? std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / baud)
                         : std::chrono::nanoseconds(0)),
      ab_([this, &a, &b] { Pump(a.FarEnd(), b.FarEnd()); }),
      ba_([this, &a, &b] { Pump(b.FarEnd(), a.FarEnd()); }) {}

PacedRelay::~PacedRelay() {
  stop_ = true;
  ab_.join();
  ba_.join();
}

void PacedRelay::Pump(int from, int to) {
  std::array<std::uint8_t, 4096> buffer{};
  auto freeAt = std::chrono::steady_clock::now();
  while (!stop_) {
    pollfd in{from, POLLIN, 0};
    ::poll(&in, 1, kPollMs);
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n <= 0) continue;
    if (byteTime_.count() == 0) {
      WriteAll(to, std::span(buffer.data(), static_cast<std::size_t>(n)));
      continue;
    }
    freeAt = std::max(freeAt, std::chrono::steady_clock::now());
    for (std::size_t done = 0; done < static_cast<std::size_t>(n); done += kSliceBytes) {
      const std::size_t slice = std::min(kSliceBytes, static_cast<std::size_t>(n) - done);
      // At 9600 baud a byte takes 1041666 ns, so a full slice of 16 is written about 16.7 ms after
      // the previous one.
      freeAt += byteTime_ * static_cast<std::int64_t>(slice);
      std::this_thread::sleep_until(freeAt);
      WriteAll(to, std::span(buffer.data() + done, slice));
    }
  }
}

}  // namespace marlin::test
