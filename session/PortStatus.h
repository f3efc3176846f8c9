#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "serial/LineThread.h"
#include "session/StatusLine.h"

namespace marlin {

// The port's state in the status line: "COM n (rate)" and what became of the port, with the
// reason for the tooltip.
class PortStatus {
 public:
  using Clock = std::chrono::steady_clock;

  PortStatus(StatusLine& status, std::function<Clock::time_point()> clock);

  // How an open came out: open (with its flow control), no access and why, a connection under
  // way, or a network port that did not come up and is tried again as a dropped one is.
  void ShowOpenResult(const LineStatus& line);
  // The line went away; `why` (may be empty) adds what the last attempt to bring it back met.
  void ShowLost(const LineStatus& line, std::string_view why);
  // A lost line did not open again.
  void ShowReopenFailed(const LineStatus& line);

 private:
  void Show(const LineStatus& line, std::string_view state, std::string_view reason);

  StatusLine& status_;
  std::function<Clock::time_point()> clock_;
};

}  // namespace marlin
