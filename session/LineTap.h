#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "persistence/ReceiveCapture.h"
#include "session/LineObserver.h"
#include "session/LineRecord.h"

namespace marlin {

// The window's look at the line: the hex monitor's record of both directions while it is
// on, and the capture of what was received while it is open. Both take one clock reading a
// chunk; nothing of it changes what the screen or a transfer sees.
class LineTap final : public LineObserver {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // The system clock when empty.
  explicit LineTap(WallClock clock = {}, std::size_t bound = LineRecord::kDefaultBound);

  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override;
  void OnSent(std::span<const std::uint8_t> bytes) override;

  // Recording for the hex monitor; turning it off keeps what was recorded.
  void SetRecording(bool on) { recording_ = on; }
  bool Recording() const { return recording_; }
  // Changes with every chunk recorded: the view redraws only when it moved.
  std::uint64_t Generation() const { return generation_; }
  // Runs f on the record under its lock; keep it short, the receive thread waits for it.
  template <typename F>
  decltype(auto) Read(F&& f) const {
    const std::lock_guard lock(mutex_);
    return f(record_);
  }
  void ClearRecord();

  ReceiveCapture& Capture() { return capture_; }

 private:
  void Record(LineDirection direction, std::span<const std::uint8_t> bytes,
              std::chrono::system_clock::time_point time);

  WallClock clock_;
  std::atomic<bool> recording_{false};
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  LineRecord record_;
  ReceiveCapture capture_;
};

}  // namespace marlin
