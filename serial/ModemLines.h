#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace marlin {

// The lines the terminal drives.
enum class OutputLine : std::uint8_t { kDtr, kRts, kBreak };

// The lines the far end drives, as last seen.
struct InputLines {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;

  friend bool operator==(const InputLines&, const InputLines&) = default;
};

// What happened on the line since it was opened: received breaks and line errors.
struct LineEvents {
  std::uint32_t breaks = 0;
  std::uint32_t framing = 0;
  std::uint32_t parity = 0;
  std::uint32_t overrun = 0;

  friend bool operator==(const LineEvents&, const LineEvents&) = default;
};

// The answer to a line control: done, or the reason it was not, in German for the user.
struct ControlResult {
  bool done = false;
  std::string reason;
};

inline ControlResult ControlDone() {
  return {true, {}};
}
inline ControlResult ControlRefused(std::string reason) {
  return {false, std::move(reason)};
}

// The device that has no line controls says so with this reason.
inline constexpr const char* kNoLineControls = "Dieses Gerät kann keine Steuerleitungen schalten";

}  // namespace marlin
