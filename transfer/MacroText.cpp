/*
 * Turns the text a user wrote for a function key into the bytes the key sends, in one pass from
 * left to right. Each round of the loop in ParseMacro takes a plain character or a whole escape
 * and adds one byte. The first mistake ends the pass through Failed, which gives up the bytes
 * gathered so far.
 */
#include "transfer/MacroText.h"

#include <optional>

#include "terminal/Charset.h"

namespace marlin {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr std::size_t kHexDigits = 2;
constexpr int kHexBase = 16;

std::optional<int> HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return std::nullopt;
}

std::optional<char> SimpleEscape(char16_t c) {
  switch (c) {
    case u'r':
      return '\r';
    case u'n':
      return '\n';
    case u't':
      return '\t';
    case u'e':
      return '\x1B';
    case u'\\':
      return '\\';
    default:
      return std::nullopt;
  }
}

// Positions are counted from 1, as the user counts the characters of the field.
std::string At(std::size_t index) {
  return " an Stelle " + std::to_string(index + 1);
}

MacroBytes Failed(std::string error) {
  return {{}, std::move(error)};
}

}  // namespace

MacroBytes ParseMacro(std::u16string_view text) {
  MacroBytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != kBackslash) {
      const std::optional<std::uint8_t> byte = ByteOfGlyph(c);
      if (!byte) return Failed("Zeichen ohne Byte" + At(i));
      out.bytes.push_back(static_cast<char>(*byte));
      continue;
    }
    // Must come before the read of text[i + 1], which a backslash in last place does not have.
    if (i + 1 == text.size()) return Failed("\\ am Ende ohne Zeichen dahinter");
    const char16_t kind = text[i + 1];
    if (const std::optional<char> simple = SimpleEscape(kind)) {
      out.bytes.push_back(*simple);
      ++i;
      continue;
    }
    if (kind != u'x') return Failed("Unbekanntes Zeichen nach \\" + At(i));
    int value = 0;
    for (std::size_t d = 0; d < kHexDigits; ++d) {
      const std::size_t at = i + 2 + d;
      // A text that ends too soon counts as a missing digit, so \x4 at the end is refused. For
      // \x41 the value goes from 4 to 4 * 16 + 1 = 65.
      const std::optional<int> digit = at < text.size() ? HexDigit(text[at]) : std::nullopt;
      if (!digit) return Failed("\\x braucht zwei Hexziffern" + At(i));
      value = value * kHexBase + *digit;
    }
    out.bytes.push_back(static_cast<char>(value));
    // Moves 3 on, and the loop's ++i makes it the 4 characters of \xHH.
    i += 1 + kHexDigits;
  }
  return out;
}

}  // namespace marlin
