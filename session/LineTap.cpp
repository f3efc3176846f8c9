/*
 * Stamps each received chunk with one clock reading and passes it to the record, if recording is
 * on, and to the capture; sent bytes go to the record alone.
 */
#include "session/LineTap.h"

#include <utility>

namespace marlin {

LineTap::LineTap(WallClock clock, std::size_t bound)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }),
      record_(bound) {}

std::size_t LineTap::OnReceived(std::span<const std::uint8_t> chunk) {
  if (chunk.empty()) return 0;
  const auto time = clock_();
  Record(LineDirection::kReceived, chunk, time);
  capture_.Write(chunk, time);
  return 0;
}

void LineTap::OnSent(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && recording_) Record(LineDirection::kSent, bytes, clock_());
}

void LineTap::Record(LineDirection direction, std::span<const std::uint8_t> bytes,
                     std::chrono::system_clock::time_point time) {
  if (!recording_) return;
  {
    const std::lock_guard lock(mutex_);
    record_.Append(direction, bytes, time);
  }
  // Raised after the append, so a view that sees the new number also finds the chunk in the
  // record.
  ++generation_;
}

void LineTap::ClearRecord() {
  {
    const std::lock_guard lock(mutex_);
    record_.Clear();
  }
  ++generation_;
}

}  // namespace marlin
