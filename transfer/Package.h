#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace marlin {

// A package bundles files as hexadecimal text. Each entry reads
//
//   <first word> <name>CR LF ... :<hex pairs>><any byte but CR and LF> ... CR LF
//
// and the file holds as many entries as it holds '>' bytes. The reader skips what surrounds
// the name and the data unchecked; only the data themselves must be well formed.
inline constexpr char kPackageEndMarker = '>';
inline constexpr char kPackageDataStart = ':';

// The value of one hexadecimal digit, either case; nothing for any other byte.
std::optional<std::uint8_t> HexDigitValue(char c);

// The number of entries a package claims: its count of end markers.
std::int32_t CountPackageEntries(std::span<const std::uint8_t> package);

enum class PackageError : std::uint8_t {
  kNone,
  kByte,         // '>' in the second place of a pair: an odd number of digits
  kRead,         // a pair that is not two hexadecimal digits
  kNoEndMarker,  // the data ran to the end of the package
  // The '>' ends its line: the byte read as its partner would be the line end, and the entry's
  // line would run on through the next entry's name line.
  kMarkerAtLineEnd,
};

struct PackageEntry {
  std::string name;     // empty when the entry has none, which the caller treats as failed
  std::int32_t length;  // bytes decoded into the output, also when an error stopped them
  std::int32_t next;    // where the following entry begins, or where the error stood
  PackageError error;
  // The bytes an error text shows: the pair of a read error, or in first the byte after the
  // '>' of a byte error.
  char first;
  char second;
  std::int32_t line;  // kMarkerAtLineEnd: the package's line, from 1, that holds the '>'
};

// Decodes the entry that begins at pos into out. Every byte at or beyond the end of package
// reads as 0x00. The data of an entry take two package bytes each, so out needs at most half
// the package's size.
PackageEntry ParsePackageEntry(std::span<const std::uint8_t> package, std::int32_t pos,
                               std::span<std::uint8_t> out);

}  // namespace marlin
