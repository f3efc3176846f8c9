/*
 * Formats hex dump rows and time stamps into buffers the caller owns, without allocating. The
 * returned views point into those buffers, hold no closing NUL and have a fixed width, so columns
 * line up.
 */
#include "persistence/HexRows.h"

#include <ctime>

namespace marlin {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kOffsetDigits = 8;
constexpr std::size_t kGap = 2;
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastPrintable = 0x7E;
constexpr int kNibbleBits = 4;
constexpr std::uint8_t kNibbleMask = 0x0F;
constexpr std::int64_t kMillisPerSecond = 1000;
constexpr int kFirstYear = 1900;

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  // Windows takes the result first, POSIX the time first. Both fill the caller's record instead of
  // a shared static one.
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

// Fills from the right and pads with zeros: 7 in two digits gives "07". Higher digits that do not
// fit are dropped, and the value must not be negative. Returns the place after the number.
char* PutNumber(char* at, long long value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + digits;
}

}  // namespace

char HexRowCharacter(std::uint8_t byte) {
  return byte >= kFirstPrintable && byte <= kLastPrintable ? static_cast<char>(byte) : '.';
}

std::string_view FormatHexRow(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                              std::span<char, kHexRowChars> out) {
  // Writes go through a bare pointer, so kHexRowChars must equal 8 + 2 + (3 * kHexRowBytes - 1) +
  // 2 + kHexRowBytes.
  char* at = out.data();
  for (std::size_t i = 0; i < kOffsetDigits; ++i) {
    // The shift runs from 28 down to 0, so only the low 32 bits of the offset show.
    const auto shift = static_cast<int>((kOffsetDigits - 1 - i) * kNibbleBits);
    *at++ = kDigits[(offset >> shift) & kNibbleMask];
  }
  for (std::size_t i = 0; i < kGap; ++i) *at++ = ' ';
  for (std::size_t i = 0; i < kHexRowBytes; ++i) {
    if (i > 0) *at++ = ' ';
    // A short last row gets blanks for its missing bytes, which keeps the text column in place.
    const bool present = i < bytes.size();
    *at++ = present ? kDigits[bytes[i] >> kNibbleBits] : ' ';
    *at++ = present ? kDigits[bytes[i] & kNibbleMask] : ' ';
  }
  for (std::size_t i = 0; i < kGap; ++i) *at++ = ' ';
  for (std::size_t i = 0; i < kHexRowBytes; ++i) {
    *at++ = i < bytes.size() ? HexRowCharacter(bytes[i]) : ' ';
  }
  return {out.data(), kHexRowChars};
}

std::string_view FormatTimeStamp(std::chrono::system_clock::time_point time,
                                 std::span<char, kTimeStampChars> out) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Floor division: a time before 1970 still has its milliseconds from 0 to 999.
  std::int64_t seconds = millis / kMillisPerSecond;
  std::int64_t fraction = millis % kMillisPerSecond;
  // For -1 ms the division gives 0 and the remainder -1, which becomes second -1 with 999 ms.
  if (fraction < 0) {
    fraction += kMillisPerSecond;
    --seconds;
  }
  const std::tm local = LocalTime(static_cast<std::time_t>(seconds));
  char* at = out.data();
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  at = PutNumber(at, local.tm_year + kFirstYear, 4);
  *at++ = '-';
  at = PutNumber(at, local.tm_mon + 1, 2);
  *at++ = '-';
  at = PutNumber(at, local.tm_mday, 2);
  *at++ = ' ';
  at = PutNumber(at, local.tm_hour, 2);
  *at++ = ':';
  at = PutNumber(at, local.tm_min, 2);
  *at++ = ':';
  at = PutNumber(at, local.tm_sec, 2);
  *at++ = '.';
  at = PutNumber(at, fraction, 3);
  *at++ = ' ';
  return {out.data(), kTimeStampChars};
}

}  // namespace marlin
