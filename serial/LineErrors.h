#pragma once

#include <cstdint>
#include <string>

namespace marlin {

// Errors the driver counted on the open line since it was opened, bytes it took for sending
// but reported not sent, and the breaks the far end sent.
struct LineErrorCounts {
  std::uint64_t framing = 0;
  std::uint64_t overrun = 0;
  std::uint64_t parity = 0;
  std::uint64_t unsent = 0;
  std::uint64_t breaks = 0;

  bool operator==(const LineErrorCounts&) const = default;
};

// As the port's tooltip says it, "3 Rahmenfehler, 1 Überlauf seit dem Öffnen"; empty while
// every count is 0.
std::string DescribeLineErrors(const LineErrorCounts& counts);

}  // namespace marlin
