#include "persistence/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/PathText.h"

namespace marlin {
namespace {

constexpr std::size_t kKeyWidth = 8;
constexpr std::size_t kDigitsMax = 255;  // a longer run of digits reads as 0
constexpr int kEndOfFileByte = 0x1A;

// The window bounds as read; taken into the settings only as a set of four with a size.
// The position may be anything: a screen left of or above the main one has negative
// coordinates, and whether it lies on a screen is for the window to see.
struct ReadBounds {
  std::optional<std::int32_t> left;
  std::optional<std::int32_t> top;
  std::optional<std::int32_t> height;
  std::optional<std::int32_t> width;

  bool Valid() const { return left && top && height && width && *height >= 0 && *width > 0; }
};

// DigitsValue, negative when a minus sign stands right before the first digit.
std::int32_t SignedDigitsValue(std::string_view text) {
  const std::size_t first = text.find_first_of("0123456789");
  const bool negative = first != std::string_view::npos && first > 0 && text[first - 1] == '-';
  const std::int32_t value = DigitsValue(text);
  return negative ? -value : value;
}

// A VERLAUF value: decimal digits alone, blanks around them allowed; a number beyond the
// limits of an int is as good as the largest. Anything else leaves the default and is kept
// in HistoryRowsUnread, for the user to hear about.
void ApplyHistoryRows(std::string_view line, TSettings& settings) {
  std::string_view value = line.substr(line.find(' '));
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  value = value.substr(0, value.find_last_not_of(' ') + 1);
  const bool number =
      !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
  if (!number) {
    settings.HistoryRows = kDefaultHistoryRows;
    settings.HistoryRowsUnread = std::string(value);
    return;
  }
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  std::int64_t rows = 0;
  for (const char digit : value) rows = std::min(rows * 10 + (digit - '0'), kLargest);
  settings.HistoryRows = static_cast<std::int32_t>(rows);
  settings.HistoryRowsUnread.reset();
}

void ApplyLine(std::string_view line, TSettings& settings, ReadBounds& bounds) {
  if (line.starts_with("BAUD ")) {
    settings.Baud = DigitsValue(line);
  } else if (line.starts_with("COM ")) {
    settings.ComNumber = DigitsValue(line);
  } else if (line.starts_with("SCRNPL ")) {
    bounds.left = SignedDigitsValue(line);
  } else if (line.starts_with("SCRNPT ")) {
    bounds.top = SignedDigitsValue(line);
  } else if (line.starts_with("SCRNPH ")) {
    bounds.height = DigitsValue(line);
  } else if (line.starts_with("SCRNPW ")) {
    bounds.width = DigitsValue(line);
  } else if (line.starts_with("FHOEHE ")) {
    settings.FontHeight = DigitsValue(line);
  } else if (line.starts_with("VERLAUF ")) {
    ApplyHistoryRows(line, settings);
  } else if (line.starts_with("FNAME ")) {
    std::string name = RestOfLine(line);
    name.resize(std::min(name.size(), kFontNameMax));
    settings.FontName = std::move(name);
  }
}

// Lines end in CR LF, LF or CR; the byte 0x1A ends the file, but the text before it on its
// line still counts. A read error stops the reading and leaves errno set.
void ApplyLines(std::FILE* file, TSettings& settings, ReadBounds& bounds) {
  std::string line;
  bool afterCr = false;
  int c;
  while ((c = std::getc(file)) != EOF && c != kEndOfFileByte) {
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    if (c == '\r' || c == '\n') {
      ApplyLine(line, settings, bounds);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(file)) return;
  ApplyLine(line, settings, bounds);
}

// CR, LF and 0x1A would end the FNAME line (or the whole file) early, so that the rest of
// the name would be read as a line of its own, perhaps as another key. They are left out.
std::string StorableFontName(std::string_view name) {
  std::string stored;
  for (char c : name.substr(0, kFontNameMax)) {
    if (c != '\r' && c != '\n' && c != static_cast<char>(kEndOfFileByte)) stored.push_back(c);
  }
  return stored;
}

std::string SettingsText(const TSettings& settings) {
  std::string text;
  auto addLine = [&text](std::string_view key, std::string_view value) {
    text += key;
    text.append(kKeyWidth - key.size(), ' ');
    text += value;
    text += "\r\n";
  };
  addLine("BAUD", std::to_string(settings.Baud));
  addLine("COM", std::to_string(settings.ComNumber));
  addLine("SCRNPL", std::to_string(settings.Left));
  addLine("SCRNPT", std::to_string(settings.Top));
  addLine("SCRNPH", std::to_string(settings.Height));
  addLine("SCRNPW", std::to_string(settings.Width));
  addLine("FNAME", StorableFontName(settings.FontName));
  addLine("FHOEHE", std::to_string(settings.FontHeight));
  // Last, so that the first eight lines stay as every version writes them.
  addLine("VERLAUF", std::to_string(settings.HistoryRows));
  return text;
}

}  // namespace

void ClampToUsableRanges(TSettings& settings) {
  settings.Left = std::clamp(settings.Left, -kFarthestCoordinate, kFarthestCoordinate);
  settings.Top = std::clamp(settings.Top, -kFarthestCoordinate, kFarthestCoordinate);
  settings.Height = std::clamp(settings.Height, 0, kFarthestCoordinate);
  settings.Width = std::clamp(settings.Width, 0, kFarthestCoordinate);
  settings.FontHeight = std::clamp(settings.FontHeight, kLowestFontHeight, kHighestFontHeight);
}

std::int32_t DigitsValue(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (++digits > kDigitsMax) return 0;
    value = value * 10 + (c - '0');
    if (value > kMax) return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::string RestOfLine(std::string_view line) {
  if (line.empty()) return {};
  // Neither skip passes the last character, so a key followed only by blanks gives " ".
  const std::size_t last = line.size() - 1;
  std::size_t pos = 0;
  while (pos < last && line[pos] != ' ') ++pos;
  while (pos < last && line[pos] == ' ') ++pos;
  return std::string(line.substr(pos));
}

bool ReadSettings(TSettings& settings, const std::filesystem::path& path) {
  if (path.empty()) return false;
  FilePtr file = OpenStream(path, StreamMode::kRead);
  if (!file) throw FileError("Fehler beim Öffnen der Einstellungsdatei", path, errno);
  ReadBounds bounds;
  ApplyLines(file.get(), settings, bounds);
  if (std::ferror(file.get()))
    throw FileError("Fehler beim Lesen der Einstellungsdatei", path, errno);
  if (bounds.Valid()) {
    settings.Left = *bounds.left;
    settings.Top = *bounds.top;
    settings.Height = *bounds.height;
    settings.Width = *bounds.width;
  }
  ClampToUsableRanges(settings);
  if (std::fclose(file.release()) != 0) {
    throw FileError("Fehler beim Schließen der Einstellungsdatei", path, errno);
  }
  return true;
}

bool WriteSettings(const TSettings& settings, const std::filesystem::path& path) {
  if (path.empty()) return false;
  // A "default.cfp" that is a symbolic link keeps pointing at the user's file. A link that
  // cannot be resolved is replaced itself, as a missing file would be created.
  const std::filesystem::path target = FollowLinks(path);
  const ExistingFile existing = InspectFile(target);
  // Write-protected to pin the settings: the directory would allow replacing it, the user
  // does not.
  if (existing.exists && !existing.writable) {
    throw IoError("Einstellungsdatei „" + PathText(target) +
                  "“ ist schreibgeschützt und bleibt unverändert");
  }
  // Replacing would cut the file off from its other names, or take it from its owner.
  if (existing.links > 1 || (existing.exists && !existing.ownedByUser)) {
    OverwriteInPlace(target, SettingsText(settings));
  } else {
    ReplaceAtomically(target, SettingsText(settings));
  }
  return true;
}

}  // namespace marlin
