#include "transfer/ZmodemStart.h"

#include <array>
#include <string_view>

#include "transfer/XmodemFrame.h"
#include "transfer/ZmodemFrame.h"

namespace marlin::zmodem {

namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kHighBit = 0x80;
// Up to two pads, ZDLE "B", then the type, four flag bytes and the CRC-16, two hex digits
// each. The pads are optional, as for any ZMODEM reader: pads that went to the screen with an
// earlier read leave the header after them still to be found.
constexpr std::size_t kMostPads = 2;
constexpr std::size_t kLead = 2;  // ZDLE "B"
constexpr std::size_t kHeaderBytes = 5;
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kHexLength = kLead + 2 * (kHeaderBytes + kCrcBytes);

enum class Fit : std::uint8_t { kNone, kCut, kWhole };

struct Match {
  Fit fit = Fit::kNone;
  Announced announced{Announce::kSender, 0};
};

std::optional<std::uint8_t> HexValue(std::uint8_t digit) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  const std::size_t lower = kDigits.find(static_cast<char>(digit | 0x20));
  if (digit < '0' || lower == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(lower);
}

bool Looked(Type type, Announcements looked) {
  return (type == Type::kRqInit && looked.sender) || (type == Type::kRInit && looked.receiver);
}

// What follows a hex header: CR and LF (either may carry the high bit), then an XON.
std::size_t Tail(std::span<const std::uint8_t> after, bool& cut) {
  const std::uint8_t ends[] = {'\r', '\n'};
  std::size_t length = 0;
  for (const std::uint8_t end : ends) {
    if (length == after.size()) {
      cut = true;
      return length;
    }
    if ((after[length] & ~kHighBit) != end) return length;
    ++length;
  }
  // The XON is left out after some headers; whether it comes is known with the next byte.
  if (length == after.size()) {
    cut = true;
  } else if (after[length] == kXon) {
    ++length;
  }
  return length;
}

Match MatchAt(std::span<const std::uint8_t> bytes, Announcements looked) {
  std::size_t pads = 0;
  while (pads < bytes.size() && pads < kMostPads && bytes[pads] == kPad) ++pads;
  // Pads alone are text: a lone "*" is shown at once, only a ZDLE makes bytes wait.
  if (pads == bytes.size() || bytes[pads] != kZdle) return {};
  const std::span<const std::uint8_t> header = bytes.subspan(pads);
  std::array<std::uint8_t, kHeaderBytes + kCrcBytes> decoded{};
  for (std::size_t i = 1; i < kHexLength; ++i) {
    if (i == header.size()) return {Fit::kCut};
    if (i < kLead) {
      if (header[i] != kHex) return {};
      continue;
    }
    const std::optional<std::uint8_t> value = HexValue(header[i]);
    if (!value) return {};
    const std::size_t at = (i - kLead) / 2;
    decoded[at] = static_cast<std::uint8_t>(decoded[at] << 4 | *value);
    // The type is known after its two digits: only the two announcements count.
    if (i == kLead + 1 && !Looked(static_cast<Type>(decoded[0]), looked)) return {};
  }
  const std::uint16_t crc = xmodem::Crc16(std::span(decoded).first(kHeaderBytes));
  if (decoded[kHeaderBytes] != (crc >> 8) || decoded[kHeaderBytes + 1] != (crc & 0xFF)) return {};
  bool cut = false;
  const std::size_t tail = Tail(header.subspan(kHexLength), cut);
  if (cut) return {Fit::kCut};
  const Announce who =
      static_cast<Type>(decoded[0]) == Type::kRqInit ? Announce::kSender : Announce::kReceiver;
  return {Fit::kWhole, {who, pads + kHexLength + tail}};
}

}  // namespace

std::size_t ReadyBytes(std::span<const std::uint8_t> bytes, Announcements looked) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != kPad && bytes[at] != kZdle) continue;
    const Match match = MatchAt(bytes.subspan(at), looked);
    if (match.fit == Fit::kNone) continue;
    if (at > 0) return at;
    return match.fit == Fit::kWhole ? match.announced.length : 0;
  }
  return bytes.size();
}

std::optional<Announced> AnnouncedAtFront(std::span<const std::uint8_t> bytes,
                                          Announcements looked) {
  const Match match = MatchAt(bytes, looked);
  if (match.fit != Fit::kWhole) return std::nullopt;
  return match.announced;
}

}  // namespace marlin::zmodem
