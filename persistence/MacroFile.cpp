/*
 * Converts between the function key texts and the lines of a small text file. Writing skips empty
 * texts, escapes control characters and puts the key prefix in front; reading cuts the content at
 * line feeds and matches each line against the same prefixes. Escapes are not decoded on reading,
 * so a text comes back in its escaped form.
 */
#include "persistence/MacroFile.h"

#include <cstdio>
#include <vector>

#include "platform/Files.h"

namespace marlin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// Built by appending: GCC 12 at -O3 misreads a literal concatenated with a number.
std::string KeyPrefix(std::size_t index) {
  // Index 0 gives "F1=". The equals sign is part of the prefix so that a line for F12 does not
  // match F1.
  std::string prefix(1, 'F');
  prefix += std::to_string(index + 1);
  prefix += '=';
  return prefix;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // UTF-8 bytes from 0x80 up may be negative as plain char and would then fall below
    // kFirstPrintable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte != kDelete) {
      out.push_back(c);
      continue;
    }
    // Backslash, x, two digits and the closing NUL: a tab becomes \x09.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out.append(escape);
  }
  return out;
}

void TakeLine(std::string_view line, MacroTexts& texts) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string prefix = KeyPrefix(i);
    if (line.starts_with(prefix)) {
      texts[i] = std::string(line.substr(prefix.size()));
      return;
    }
  }
}

}  // namespace

std::string MacroFileText(const MacroTexts& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    out.append(KeyPrefix(i)).append(EscapeControls(texts[i])).append(kLineEnd);
  }
  return out;
}

MacroTexts ParseMacroFile(std::string_view content) {
  MacroTexts texts;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    // Without a line feed, end is npos and substr takes all that is left, so an unterminated last
    // line counts too.
    TakeLine(content.substr(0, end), texts);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return texts;
}

MacroTexts ReadMacroFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  InputFile file(path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  file.ReadExactly(bytes);
  return ParseMacroFile(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void WriteMacroFile(const MacroTexts& texts, const std::filesystem::path& path) {
  ReplaceAtomically(FollowLinks(path), MacroFileText(texts));
}

}  // namespace marlin
