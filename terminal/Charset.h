#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlin {

// The character of a received byte: Windows-1252, the "ANSI" set of the target's original
// host. The five codes that set leaves undefined stand for a blank.
char16_t GlyphOfByte(std::uint8_t b);
// The byte that GlyphOfByte shows as c, if any; typed and pasted characters leave in the
// same set.
std::optional<std::uint8_t> ByteOfGlyph(char16_t c);
// Bytes read as Latin-1, in UTF-8: how status texts show file names as the target knows them.
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace marlin
