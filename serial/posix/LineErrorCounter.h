#pragma once

#include <optional>

#include "serial/LineErrors.h"

namespace marlin {

// The error counters a serial driver keeps for its line (framing, overrun, parity), counted
// from where they stood when the line was opened. Drivers without counters (a
// pseudo-terminal's) give none.
class LineErrorCounter {
 public:
  // Notes where the counters of the line on `fd` stand now.
  void Start(int fd);
  std::optional<LineErrorCounts> Since(int fd) const;

 private:
  std::optional<LineErrorCounts> start_;
};

}  // namespace marlin
