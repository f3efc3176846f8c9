#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "serial/ModemLines.h"

namespace marlin {

inline constexpr const char* kControlFileName = "leitung.cfp";

// "leitung.cfp", beside "default.cfp": the reset pulse, the length of a BREAK and DTR/RTS at
// open, one line each, ending in CR LF:
//
//   OEFFNEN TREIBER      (or AN, AUS)
//   RESET   DTR          (or RTS)
//   PEGEL   HIGH         (or LOW)
//   PULS    100          (milliseconds)
//   BREAK   250          (milliseconds)
//
// The reader takes LF and CR LF alike, ignores lines it does not know and leaves the default
// for a value it cannot read; a length outside 10 to 5000 ms is taken to its nearest end. A
// missing file holds the defaults. Throws IoError.
LineControlSettings ReadControlFile(const std::filesystem::path& path);
// Replaces the file atomically. Throws IoError.
void WriteControlFile(const LineControlSettings& settings, const std::filesystem::path& path);

std::string ControlFileText(const LineControlSettings& settings);
LineControlSettings ParseControlFile(std::string_view content);

}  // namespace marlin
