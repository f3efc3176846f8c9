#pragma once

#include <chrono>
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

// DTR and RTS as the terminal drives them.
struct OutputLevels {
  bool dtr = false;
  bool rts = false;

  friend bool operator==(const OutputLevels&, const OutputLevels&) = default;
};

// How a device learns that its input lines changed.
enum class InputWatch : std::uint8_t {
  kNone,      // it has no input lines to tell of (raw TCP, a device without them)
  kNotified,  // it tells by itself, through the function handed to WatchInputLines
  kLooked,    // it cannot tell: the lines are looked at now and then
};

// What DTR and RTS are set to once a port opens.
enum class OpenLines : std::uint8_t {
  kDriver,  // as the driver has them: nothing is set
  kOn,
  kOff,
};

// A pulse on DTR or RTS that resets a board: the line is switched to its active level for
// the length, then back. Active high is the line switched on (asserted: positive at an
// RS-232 pin, low at the inverted pin of a logic-level adapter).
struct ResetPulse {
  static constexpr std::chrono::milliseconds kDefaultLength{100};

  OutputLine line = OutputLine::kDtr;
  bool activeHigh = true;
  std::chrono::milliseconds length = kDefaultLength;

  friend bool operator==(const ResetPulse&, const ResetPulse&) = default;
};

// The controls the user sets once: the reset pulse, the length of a BREAK and the lines at
// open.
struct LineControlSettings {
  static constexpr std::chrono::milliseconds kDefaultBreak{250};
  // The shortest and longest pulse or break the user may ask for.
  static constexpr std::chrono::milliseconds kShortest{10};
  static constexpr std::chrono::milliseconds kLongest{5000};

  ResetPulse reset;
  std::chrono::milliseconds breakLength = kDefaultBreak;
  OpenLines atOpen = OpenLines::kDriver;

  friend bool operator==(const LineControlSettings&, const LineControlSettings&) = default;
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

// A port that is closed or gone refuses every control with this reason.
inline constexpr const char* kPortNotOpen = "Der Port ist nicht offen";

// A control asked for while a break or a reset pulse runs, and RTS while the driver's RTS/CTS
// flow control has it, are refused with these.
inline constexpr const char* kControlRunning =
    "Erst das Ende des laufenden BREAK oder Resets abwarten";
inline constexpr const char* kRtsIsFlowControl =
    "RTS gehört der Flusssteuerung (RTS/CTS) des Treibers";

// "DTR", "RTS", "BREAK".
const char* OutputLineName(OutputLine line);

}  // namespace marlin
