#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace marlin {

// When the display draws its next frame. A change that finds the display idle is drawn at
// once; while changes keep coming, frames come kFrameInterval apart, so a change waits at
// most that long (well within kLatestFrame) and a flood costs one frame per interval, not
// one per chunk received. Without a change, no frame is due.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // A scrolling screen hands the whole display to the window system with every frame: 25
  // frames a second keep streaming text as fresh as a 50 ms tick showed it, at less than half
  // of what 60 cost.
  static constexpr std::chrono::milliseconds kFrameInterval{40};
  // The longest a change may wait for its frame.
  static constexpr std::chrono::milliseconds kLatestFrame{50};

  // A change arrived at `now`: when the frame that shows it is due. Changes that come
  // before that frame is drawn share it.
  Clock::time_point Changed(Clock::time_point now) {
    if (!due_) {
      const Clock::time_point paced = lastFrame_ ? *lastFrame_ + kFrameInterval : now;
      due_ = std::min(std::max(now, paced), now + kLatestFrame);
    }
    return *due_;
  }
  // A frame was drawn at `now`: what changed until now is on the screen.
  void Drawn(Clock::time_point now) {
    lastFrame_ = now;
    due_.reset();
  }
  bool FrameDue() const { return due_.has_value(); }

 private:
  std::optional<Clock::time_point> lastFrame_;
  std::optional<Clock::time_point> due_;
};

}  // namespace marlin
