#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "serial/PortScan.h"

namespace marlin {

// Everything the terminal session tells its view, in one place. All calls but Bell, Wake,
// LineNews and ScreenChanged come on the thread that drives the session (the one calling its
// entry points).
class SessionEvents {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~SessionEvents() = default;

  // Replaces the whole status line (UTF-8); reason (UTF-8, empty for none) explains it, for a
  // tooltip.
  virtual void Status(std::string_view text, std::string_view reason) = 0;
  // The view is back in the history: the status line says how far (UTF-8) over what it
  // showed. nullopt: the view is live again and the line shows what it showed before.
  virtual void ViewBack(std::optional<std::string_view> text) = 0;
  // A message the user must acknowledge (UTF-8).
  virtual void Alert(std::string_view text) = 0;
  // A yes/no question (UTF-8); true for yes.
  virtual bool Confirm(std::string_view question) = 0;
  // Draws the window at once: a status shown before a blocking step must be seen.
  virtual void RepaintNow() = 0;
  // Gives the keyboard focus to the focus sink, so keys go to the target again.
  virtual void FocusSink() = 0;
  // The receive log failed and recording stopped: the "LOG" box is unticked and why (UTF-8)
  // shown in the status line.
  virtual void LoggingStopped(std::string_view why) = 0;
  // A scan has ended with these ports.
  virtual void ScanFinished(const std::vector<ScannedPort>& ports) = 0;
  // Call Pace no later than at `when`.
  virtual void PaceAt(Clock::time_point when) = 0;
  // The line's controls or input lines may show otherwise now (the line's status tells
  // them); a view without them ignores it.
  virtual void LineControlsChanged() {}

  // On the line's thread: the target rang its bell.
  virtual void Bell() = 0;
  // On the line's thread: bytes that a running typing waits for arrived; call Pace soon.
  virtual void Wake() = 0;
  // On the line's thread: the line has news (opened, lost, back, let go); call
  // TakeLineNews soon.
  virtual void LineNews() = 0;
  // On the line's thread: received bytes went into the grid (its cells, its cursor or its
  // bell); draw a frame soon. Comes once a chunk, so the view coalesces.
  virtual void ScreenChanged() = 0;
};

}  // namespace marlin
