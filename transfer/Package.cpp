#include "transfer/Package.h"

#include <algorithm>
#include <cassert>

namespace marlin {

namespace {

constexpr char kBlank = ' ';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

bool IsLineEnd(char c) {
  return c == kCarriageReturn || c == kLineFeed;
}

// The parser looks one byte ahead of its loop bounds (the second digit of a pair, the line
// feed after the name); past the end of the package it sees 0x00 there, never memory
// outside the buffer.
char ByteAt(std::span<const std::uint8_t> package, std::int32_t p) {
  const auto index = static_cast<std::size_t>(p);
  return index < package.size() ? static_cast<char>(package[index]) : '\0';
}

// The line, from 1, that holds position pos; a line ends in CR LF, LF or CR.
std::int32_t LineOf(std::span<const std::uint8_t> package, std::int32_t pos) {
  std::int32_t line = 1;
  for (std::int32_t p = 0; p < pos; ++p) {
    const char c = ByteAt(package, p);
    if (c == kLineFeed || (c == kCarriageReturn && ByteAt(package, p + 1) != kLineFeed)) ++line;
  }
  return line;
}

}  // namespace

std::optional<std::uint8_t> HexDigitValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::int32_t CountPackageEntries(std::span<const std::uint8_t> package) {
  return static_cast<std::int32_t>(
      std::count(package.begin(), package.end(), std::uint8_t{kPackageEndMarker}));
}

PackageEntry ParsePackageEntry(std::span<const std::uint8_t> package, std::int32_t pos,
                               std::span<std::uint8_t> out) {
  assert(out.size() * 2 >= package.size());
  const auto end = static_cast<std::int32_t>(package.size());
  const auto at = [&](std::int32_t p) { return ByteAt(package, p); };
  PackageEntry entry{.name = {},
                     .length = 0,
                     .next = 0,
                     .error = PackageError::kNone,
                     .first = '\0',
                     .second = '\0',
                     .line = 0};

  std::int32_t p = pos;
  while (p < end && at(p) != kBlank) ++p;  // the first word
  while (p < end && at(p) == kBlank) ++p;
  const auto inName = [&](std::int32_t q) { return static_cast<std::uint8_t>(at(q)) > kBlank; };
  while (p < end && inName(p)) {
    entry.name.push_back(at(p));
    ++p;
  }
  ++p;  // whatever ended the name, normally CR
  if (at(p) == kLineFeed) ++p;
  while (p < end && at(p) != kPackageDataStart) ++p;
  ++p;

  while (p < end) {
    const char a = at(p);
    const char b = at(p + 1);
    p += 2;
    if (a == kPackageEndMarker && IsLineEnd(b)) {
      entry.next = p - 1;
      entry.error = PackageError::kMarkerAtLineEnd;
      entry.line = LineOf(package, p - 2);
      return entry;
    }
    if (a == kPackageEndMarker) {
      // b belongs to the marker; the entry's line runs on to the next CR and its partner.
      while (p < end && at(p) != kCarriageReturn) ++p;
      entry.next = p + 2;
      return entry;
    }
    if (b == kPackageEndMarker) {
      entry.next = p;
      entry.error = PackageError::kByte;
      entry.first = at(p);
      return entry;
    }
    const auto high = HexDigitValue(a);
    const auto low = HexDigitValue(b);
    if (!high || !low) {
      entry.next = p;
      entry.error = PackageError::kRead;
      entry.first = a;
      entry.second = b;
      return entry;
    }
    out[static_cast<std::size_t>(entry.length++)] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  entry.next = p;
  entry.error = PackageError::kNoEndMarker;
  return entry;
}

}  // namespace marlin
