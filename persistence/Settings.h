#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlin {

inline constexpr std::size_t kFontNameMax = 255;
// Rows of history kept unless "default.cfp" says otherwise.
inline constexpr std::int32_t kDefaultHistoryRows = 10000;

// The font heights a window is drawn at. No screen takes a taller font: 25 rows of it are
// some 3000 pixels high.
inline constexpr std::int32_t kLowestFontHeight = 8;
inline constexpr std::int32_t kHighestFontHeight = 100;
// Window positions and sizes lie within this distance of the origin: far beyond any desktop,
// and near enough that sums and differences of two stay far from the limits of an int.
inline constexpr std::int32_t kFarthestCoordinate = 1 << 20;

struct TSettings {
  std::int32_t Baud = 0;
  std::int32_t ComNumber = 0;
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Height = 0;
  std::int32_t Width = 0;
  std::string FontName;  // bytes as stored, at most kFontNameMax
  std::int32_t FontHeight = 0;
  // Rows that scrolled off the screen and are kept; 0 keeps none. A file without the line
  // (one an older version wrote) leaves the default.
  std::int32_t HistoryRows = kDefaultHistoryRows;
  // A VERLAUF value that is no number of rows, as written; HistoryRows then keeps the
  // default. Read only, never written.
  std::optional<std::string> HistoryRowsUnread = std::nullopt;

  friend bool operator==(const TSettings&, const TSettings&) = default;
};

// Brings the window bounds and the font height into the ranges above, each value beyond one
// to its nearest end. The rate and the port number stay as they are: a driver refuses a rate
// it cannot take, and a number that names no device opens nothing.
void ClampToUsableRanges(TSettings& settings);

// Reads "default.cfp" leniently into settings, and clamps them (ClampToUsableRanges). Returns false
// for an empty path. Throws IoError when the file cannot be opened or read; values read before the
// failure stay.
bool ReadSettings(TSettings& settings, const std::filesystem::path& path);

// Writes the nine lines of settings. Returns false for an empty path. A failed write never
// leaves the file truncated: it is replaced atomically, or, when it has hard links or
// another owner, written in place with its room claimed first. A write-protected file is left as it
// is. Throws IoError on failure, also for a write-protected file.
bool WriteSettings(const TSettings& settings, const std::filesystem::path& path);

// All decimal digits of text, in order, read as one number; 0 without digits, above
// 2147483647, or with 256 digits or more.
std::int32_t DigitsValue(std::string_view text);

// The value of an FNAME line: after the key and the blanks behind it; never empty
// for a non-empty line.
std::string RestOfLine(std::string_view line);

}  // namespace marlin
