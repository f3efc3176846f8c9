/*
 * Converts between a FileHeader and the data of YMODEM's block 0, and turns the name a peer sent
 * into one to store or to show. DecodeHeader hands the name on as it came; cleaning it is
 * SafeFileName's work. That first brings the name to UTF-8, because the later steps walk it
 * character by character, then takes the last path component, cleans it and fits it to the size
 * limit. ShownFileName falls back to a looser form when nothing storable is left.
 */
#include "transfer/YmodemHeader.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "terminal/Charset.h"
#include "transfer/XmodemFrame.h"

namespace marlin::xmodem {
namespace {

// An extension longer than this share of the limit is no extension worth keeping.
constexpr std::size_t kExtensionShare = 4;
// The slashes are absent because SafeFileName has already cut the name at the last one.
constexpr std::string_view kForbiddenOnWindows = "<>:\"|?*";
constexpr std::array<std::string_view, 4> kDeviceNames = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};

// Changes ASCII letters only, whatever the locale; the device names need no more.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Windows opens the device for "CON", "con.txt" and "COM1.log" alike, in any folder.
bool IsDeviceName(std::string_view name) {
  // Without a dot, find gives npos and the whole name is the stem; "con.tar.gz" gives "CON".
  const std::string stem = Upper(name.substr(0, name.find('.')));
  if (std::find(kDeviceNames.begin(), kDeviceNames.end(), stem) != kDeviceNames.end()) {
    return true;
  }
  // Only one digit from 1 to 9 makes a device here: "COM1" matches, "COM0" and "COM10" do not.
  return stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
         std::find(kNumberedDevices.begin(), kNumberedDevices.end(),
                   std::string_view(stem).substr(0, 3)) != kNumberedDevices.end();
}

// How many bytes the UTF-8 character starting at `text[at]` takes; 0 when none starts there.
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = 0;
  std::uint32_t least = 0;  // the smallest code point of that length: no overlong forms
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto follow = static_cast<std::uint8_t>(text[at + i]);
    if ((follow & 0xC0) != 0x80) return 0;
    code = (code << 6) | (follow & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // The bytes E0 80 AF would decode to 0x2F, a slash, but that is below 0x800, so the overlong
  // form is refused.
  return code < least || surrogate || code > 0x10FFFF ? 0 : length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharacterBytes(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// One UTF-16 unit takes at most three bytes; U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A name that is not UTF-8 comes from the target's own character set.
std::string AsUtf8(std::string_view sent) {
  // It is all or nothing: a single malformed sequence has every byte of the name converted through
  // GlyphOfByte.
  if (IsUtf8(sent)) return std::string(sent);
  std::string text;
  for (const char c : sent) AppendUtf8(text, GlyphOfByte(static_cast<std::uint8_t>(c)));
  return text;
}

// Checks nothing itself: `character` must be one whole, valid UTF-8 character, as CharacterBytes
// measures it.
std::uint32_t CodePoint(std::string_view character) {
  const auto lead = static_cast<std::uint8_t>(character[0]);
  if (character.size() == 1) return lead;
  std::uint32_t code = lead & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) {
    code = (code << 6) | (static_cast<std::uint8_t>(character[i]) & 0x3F);
  }
  return code;
}

// They reorder what is shown around them: "gpj.exe" can read as "exe.jpg".
bool IsBidiControl(std::uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

bool IsControl(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Controls and what Windows forbids as "_", bidirectional controls dropped; `text` is UTF-8.
std::string CleanCharacters(std::string_view text) {
  std::string clean;
  for (std::size_t at = 0; at < text.size();) {
    // Relies on valid UTF-8: a length of 0 would leave `at` where it is.
    const std::string_view character = text.substr(at, CharacterBytes(text, at));
    at += character.size();
    const std::uint32_t code = CodePoint(character);
    if (IsBidiControl(code)) continue;
    const bool forbidden =
        character.size() == 1 && kForbiddenOnWindows.find(character[0]) != std::string_view::npos;
    if (IsControl(code) || forbidden) {
      clean += '_';
    } else {
      clean += character;
    }
  }
  return clean;
}

// Windows drops trailing dots and blanks, so "CON." and "x " would name something else.
void StripTrailing(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// The front of valid UTF-8 `text` that fits in `limit` bytes, ending where a character ends.
std::size_t FittingBytes(std::string_view text, std::size_t limit) {
  // With a limit of 4, "aéé" (1 + 2 + 2 bytes) gives 3, as the second "é" would end at 5.
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = CharacterBytes(text, end);
    if (end + length > limit) break;
    end += length;
  }
  return end;
}

// Cuts the stem so that the name fits, keeping an extension that is short beside the limit.
void Shorten(std::string& name, std::size_t limit) {
  if (name.size() <= limit) return;
  const auto dot = name.rfind('.');
  // A leading dot, as in ".profile", starts no extension. With a limit of 100, an extension may
  // take 25 bytes, its dot included.
  const bool keepExtension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= limit / kExtensionShare;
  const std::string extension = keepExtension ? name.substr(dot) : std::string();
  const std::string_view stem = std::string_view(name).substr(0, keepExtension ? dot : name.size());
  // The extension is at most a quarter of the limit, so this subtraction cannot wrap.
  std::string cut(stem.substr(0, FittingBytes(stem, limit - extension.size())));
  StripTrailing(cut);
  name = cut + extension;
}

// Reads one blank-separated number and moves `rest` past it, so the next call finds the next
// field. "12x", a negative value and one too large for Number all give nullopt.
template <typename Number>
std::optional<Number> ParseField(std::string_view& rest, int base) {
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  Number value{};
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
  // The end is tested first, so `*end` is not read beyond the text.
  const bool ended = end == rest.data() + rest.size() || *end == ' ';
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (error != std::errc{} || !ended || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::uint8_t> EncodeHeader(const FileHeader& header) {
  std::string text = header.name;
  text += '\0';
  if (header.size) text += std::to_string(*header.size);
  // Fields are known by position alone, so a time without a size before it would be read as the
  // size.
  if (header.size && header.modified) {
    // A 64-bit value in octal takes at most 22 digits and a sign, so to_chars has room enough.
    std::array<char, 24> octal{};
    const auto result = std::to_chars(octal.begin(), octal.end(), *header.modified, 8);
    text += ' ';
    text.append(octal.begin(), result.ptr);
  }
  // Up to 127 bytes of text go in a short block; 128 already need the long one, which keeps a zero
  // at the end.
  std::vector<std::uint8_t> data(text.size() < kShortData ? kShortData : kLongData, 0);
  // What exceeds 1023 bytes is cut off, leaving the last byte 0.
  std::copy_n(text.begin(), std::min(text.size(), data.size() - 1), data.begin());
  return data;
}

FileHeader DecodeHeader(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  FileHeader header;
  const auto nameEnd = text.find('\0');
  header.name = std::string(text.substr(0, nameEnd));
  if (nameEnd == std::string_view::npos) return header;
  std::string_view rest = text.substr(nameEnd + 1);
  // Stops at the next NUL, so the padding is not parsed. After the name, "1024 17" gives size 1024
  // and, read as octal, time 15.
  rest = rest.substr(0, rest.find('\0'));
  header.size = ParseField<std::uint64_t>(rest, 10);
  if (header.size) header.modified = ParseField<std::int64_t>(rest, 8);
  return header;
}

std::optional<std::string> SafeFileName(std::string_view sent) {
  const std::string text = AsUtf8(sent);
  std::string_view last = text;
  // Both separators count on every platform: "C:\logs\a.txt" and "/logs/a.txt" each leave "a.txt".
  const auto separator = last.find_last_of("/\\");
  if (separator != std::string_view::npos) last.remove_prefix(separator + 1);
  std::string name = CleanCharacters(last);
  // Comes before the device test, so that "CON." is seen as "CON". A name of "..", or one ending
  // in a slash, ends up empty and is refused below.
  StripTrailing(name);
  if (IsDeviceName(name)) name.insert(0, 1, '_');
  Shorten(name, kMaxSafeNameBytes);
  StripTrailing(name);
  if (name.empty()) return std::nullopt;
  // A cut can leave a device name ("CON" and blanks).
  if (IsDeviceName(name)) name.insert(0, 1, '_');
  return name;
}

std::string ShownFileName(std::string_view sent) {
  if (std::optional<std::string> name = SafeFileName(sent)) return *name;
  // For display only: the path is kept with its slashes, so ".." shows as "..", and the result may
  // be empty.
  std::string shown = CleanCharacters(AsUtf8(sent));
  Shorten(shown, kMaxSafeNameBytes);
  return shown;
}

}  // namespace marlin::xmodem
