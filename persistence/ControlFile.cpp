/*
 * Turns the line control settings into short text lines and back. Writer and reader share the key
 * constants and the table of open words, so a change to one of them alters both directions at
 * once. Parsing starts from a default record and lets each line set at most one field, so a
 * damaged line costs only its own value. The whole file is held in memory on both ways.
 */
#include "persistence/ControlFile.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/Files.h"

namespace marlin {

namespace {

// Must stay above the longest key (OEFFNEN, 7): the reader splits at the first blank, and a longer
// key would make the unsigned padding count wrap.
constexpr std::size_t kKeyWidth = 8;
// Keeps the sum in LengthOf far from overflow. 999999999 is still clamped, but a tenth digit makes
// the value unreadable.
constexpr std::size_t kMostDigits = 9;

constexpr std::string_view kOpenKey = "OEFFNEN";
constexpr std::string_view kResetKey = "RESET";
constexpr std::string_view kLevelKey = "PEGEL";
constexpr std::string_view kPulseKey = "PULS";
constexpr std::string_view kBreakKey = "BREAK";

constexpr std::array<std::pair<std::string_view, OpenLines>, 3> kOpenWords{{
    {"TREIBER", OpenLines::kDriver},
    {"AN", OpenLines::kOn},
    {"AUS", OpenLines::kOff},
}};

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A length in milliseconds: digits alone, taken into the range the user may ask for.
std::optional<std::chrono::milliseconds> LengthOf(std::string_view value) {
  // Without the check for empty, a key with no value would count as 0 and be raised to the
  // shortest length instead of leaving the setting alone.
  if (value.empty() || value.size() > kMostDigits ||
      value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  long long ms = 0;
  for (const char digit : value) ms = ms * 10 + (digit - '0');
  return std::clamp(std::chrono::milliseconds(ms), LineControlSettings::kShortest,
                    LineControlSettings::kLongest);
}

void TakeLine(std::string_view line, LineControlSettings& settings) {
  // The CR has to go first, or "HIGH\r" would match no word.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  // "PULS    100" splits at index 4 into "PULS" and, once trimmed, "100". A line that starts with
  // a blank gets an empty key, which matches nothing.
  const std::string_view key = line.substr(0, blank);
  const std::string_view value = Trimmed(line.substr(blank));
  if (key == kOpenKey) {
    for (const auto& [word, lines] : kOpenWords) {
      if (value == word) settings.atOpen = lines;
    }
  } else if (key == kResetKey && (value == "DTR" || value == "RTS")) {
    settings.reset.line = value == "DTR" ? OutputLine::kDtr : OutputLine::kRts;
  } else if (key == kLevelKey && (value == "HIGH" || value == "LOW")) {
    settings.reset.activeHigh = value == "HIGH";
  } else if (key == kPulseKey) {
    // An unreadable length keeps the current value, which may come from an earlier line with the
    // same key.
    settings.reset.length = LengthOf(value).value_or(settings.reset.length);
  } else if (key == kBreakKey) {
    settings.breakLength = LengthOf(value).value_or(settings.breakLength);
  }
}

std::string_view OpenWord(OpenLines lines) {
  for (const auto& [word, value] : kOpenWords) {
    if (value == lines) return word;
  }
  // A value outside the table is written as the first word, so the line can still be read back.
  return kOpenWords.front().first;
}

}  // namespace

std::string ControlFileText(const LineControlSettings& settings) {
  std::string text;
  const auto addLine = [&text](std::string_view key, std::string_view value) {
    text += key;
    text.append(kKeyWidth - key.size(), ' ');
    text += value;
    text += "\r\n";
  };
  addLine(kOpenKey, OpenWord(settings.atOpen));
  addLine(kResetKey, OutputLineName(settings.reset.line));
  addLine(kLevelKey, settings.reset.activeHigh ? "HIGH" : "LOW");
  addLine(kPulseKey, std::to_string(settings.reset.length.count()));
  addLine(kBreakKey, std::to_string(settings.breakLength.count()));
  return text;
}

LineControlSettings ParseControlFile(std::string_view content) {
  LineControlSettings settings;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    TakeLine(content.substr(0, end), settings);
    // The last line may lack its LF. Going on would wrap end + 1 to 0, remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return settings;
}

LineControlSettings ReadControlFile(const std::filesystem::path& path) {
  std::error_code error;
  // With an error code passed, a failed check does not throw but counts as a missing file.
  if (!std::filesystem::exists(path, error)) return {};
  InputFile file(path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  file.ReadExactly(bytes);
  return ParseControlFile(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void WriteControlFile(const LineControlSettings& settings, const std::filesystem::path& path) {
  ReplaceAtomically(FollowLinks(path), ControlFileText(settings));
}

}  // namespace marlin
