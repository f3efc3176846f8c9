/*
 * Translates between received bytes, the characters shown for them and UTF-8. GlyphOfByte and
 * ByteOfGlyph share one table for 0x80-0x9F and take other bytes as the code of the same number,
 * so they undo each other except at the table's blanks. Latin1ToUtf8 does not use the table.
 */
#include "terminal/Charset.h"

#include <algorithm>
#include <array>

namespace marlin {

namespace {

constexpr std::uint8_t kFirstTableByte = 0x80;
constexpr char16_t kBlankGlyph = u' ';

// Windows-1252 at 0x80-0x9F; every other byte is its Latin-1 character.
constexpr std::array<char16_t, 32> kCp1252High = {
    u'\u20AC',   kBlankGlyph, u'\u201A', u'\u0192', u'\u201E', u'\u2026',   u'\u2020', u'\u2021',
    u'\u02C6',   u'\u2030',   u'\u0160', u'\u2039', u'\u0152', kBlankGlyph, u'\u017D', kBlankGlyph,
    kBlankGlyph, u'\u2018',   u'\u2019', u'\u201C', u'\u201D', u'\u2022',   u'\u2013', u'\u2014',
    u'\u02DC',   u'\u2122',   u'\u0161', u'\u203A', u'\u0153', kBlankGlyph, u'\u017E', u'\u0178'};

bool InTable(std::uint32_t code) {
  return code >= kFirstTableByte && code < kFirstTableByte + kCp1252High.size();
}

}  // namespace

char16_t GlyphOfByte(std::uint8_t b) {
  return InTable(b) ? kCp1252High[b - kFirstTableByte] : static_cast<char16_t>(b);
}

// U+20AC is found at index 0 and gives 0x80; U+0085 falls in the table's range without being an
// entry, so it has no byte.
std::optional<std::uint8_t> ByteOfGlyph(char16_t c) {
  if (c <= 0xFF && !InTable(c)) return static_cast<std::uint8_t>(c);
  const auto* it = std::find(kCp1252High.begin(), kCp1252High.end(), c);
  if (c == kBlankGlyph || it == kCp1252High.end()) return std::nullopt;
  return static_cast<std::uint8_t>(kFirstTableByte + (it - kCp1252High.begin()));
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      // Two bytes carry the eight bits: 0xE4 becomes 0xC3 (top two bits) and 0xA4 (low six).
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

}  // namespace marlin
