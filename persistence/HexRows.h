#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marlin {

// Bytes shown in rows of sixteen: the offset, the bytes in hexadecimal, the bytes as text.
inline constexpr std::size_t kHexRowBytes = 16;
// "0000001F  41 42 ... 0D 0A  AB.." : offset (8), two blanks, 16 pairs with blanks between,
// two blanks, 16 characters.
inline constexpr std::size_t kHexRowChars = 8 + 2 + kHexRowBytes * 3 - 1 + 2 + kHexRowBytes;
// "2026-12-17 21:04:05.123 ": local time to the millisecond, with its trailing blank.
inline constexpr std::size_t kTimeStampChars = 24;

// Writes one row for at most kHexRowBytes bytes into out; a short row is padded with blanks
// so that its text lines up. Returns the row as a view of out.
std::string_view FormatHexRow(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                              std::span<char, kHexRowChars> out);

// Writes the time stamp into out and returns it as a view of out.
std::string_view FormatTimeStamp(std::chrono::system_clock::time_point time,
                                 std::span<char, kTimeStampChars> out);

// The character a byte shows as in a row's text: printable ASCII as it is, the rest '.'.
char HexRowCharacter(std::uint8_t byte);

}  // namespace marlin
