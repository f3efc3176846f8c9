/*
 * Writes and reads ZMODEM frames. Writer appends headers and subpackets to the caller's buffer,
 * with binary fields, data and their checks passing through one escaping step. Reader is a state
 * machine fed a byte at a time: it looks for a pad and ZDLE, collects a header in `field_`, checks
 * it and goes back to looking. After a header that carries data the caller must call ExpectData;
 * the subpackets then use the kind of check that header set.
 */
#include "transfer/ZmodemFrame.h"

#include "transfer/XmodemFrame.h"

namespace marlin::zmodem {
namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320;  // reflected
constexpr int kCancelRun = 5;
constexpr std::uint8_t kRub0 = 'l';  // ZDLE form of 0x7F
constexpr std::uint8_t kRub1 = 'm';  // ZDLE form of 0xFF
constexpr std::uint8_t kEscapeBit = 0x40;
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint8_t kHighBit = 0x80;
constexpr std::size_t kHeaderBytes = 5;  // type and four bytes
constexpr std::size_t kHexDigits = 2 * (kHeaderBytes + 2);
constexpr char kHexDigitsLower[] = "0123456789abcdef";

constexpr std::array<std::uint32_t, 256> Crc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
    table[n] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = Crc32Table();

bool IsFlowControl(std::uint8_t byte) {
  const auto low = static_cast<std::uint8_t>(byte & ~kHighBit);
  return low == kXon || low == kXoff;
}

bool IsFrameEnd(std::uint8_t byte) {
  return byte >= kCrcE && byte <= kCrcW;
}

int HexValue(std::uint8_t digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::uint16_t Crc16Of(std::span<const std::uint8_t> data, std::uint8_t end) {
  std::vector<std::uint8_t> all(data.begin(), data.end());
  all.push_back(end);
  return xmodem::Crc16(all);
}

std::uint32_t LittleEndian(std::span<const std::uint8_t, 4> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Returns the running value without the final inversion, so one call can continue from another's
// result; the callers invert the last one.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  for (std::uint8_t byte : data) crc = kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Low byte first: 0x12345 becomes 45 23 01 00. Only the low 32 bits of the position fit.
Header Header::At(Type type, std::uint64_t position) {
  Header header{type, {}};
  for (std::size_t i = 0; i < header.bytes.size(); ++i) {
    header.bytes[i] = static_cast<std::uint8_t>(position >> (8 * i));
  }
  return header;
}

Header Header::Flags(Type type, std::uint8_t f0, std::uint8_t f1) {
  return Header{type, {0, 0, f1, f0}};
}

std::uint32_t Header::Position() const {
  return LittleEndian(bytes);
}

void Writer::HexHeader(const Header& header) {
  out_.insert(out_.end(), {kPad, kPad, kZdle, kHex});
  std::array<std::uint8_t, kHeaderBytes + 2> all{static_cast<std::uint8_t>(header.type)};
  std::copy(header.bytes.begin(), header.bytes.end(), all.begin() + 1);
  const std::uint16_t crc = xmodem::Crc16(std::span(all).first(kHeaderBytes));
  all[kHeaderBytes] = static_cast<std::uint8_t>(crc >> 8);
  all[kHeaderBytes + 1] = static_cast<std::uint8_t>(crc);
  for (std::uint8_t byte : all) {
    out_.push_back(static_cast<std::uint8_t>(kHexDigitsLower[byte >> 4]));
    out_.push_back(static_cast<std::uint8_t>(kHexDigitsLower[byte & 0x0F]));
  }
  // CR and LF with the high bit set, and an XON for a receiver that was stopped by noise;
  // not after the headers that end an exchange, where the XON would reach the screen.
  out_.insert(out_.end(), {'\r', '\n' | kHighBit});
  if (header.type != Type::kAck && header.type != Type::kFin) out_.push_back(kXon);
  last_ = kXon;
}

void Writer::BinaryHeader(const Header& header, bool crc32) {
  out_.insert(out_.end(), {kPad, kZdle, crc32 ? kBin32 : kBin16});
  std::array<std::uint8_t, kHeaderBytes> all{static_cast<std::uint8_t>(header.type)};
  std::copy(header.bytes.begin(), header.bytes.end(), all.begin() + 1);
  for (std::uint8_t byte : all) Escaped(byte);
  if (crc32) {
    // CRC-32 goes out inverted and low byte first, CRC-16 high byte first. The check bytes are
    // escaped like data, since they can take any value.
    const std::uint32_t crc = ~Crc32(all);
    for (int i = 0; i < 4; ++i) Escaped(static_cast<std::uint8_t>(crc >> (8 * i)));
  } else {
    const std::uint16_t crc = xmodem::Crc16(all);
    Escaped(static_cast<std::uint8_t>(crc >> 8));
    Escaped(static_cast<std::uint8_t>(crc));
  }
}

void Writer::Subpacket(std::span<const std::uint8_t> data, std::uint8_t end, bool crc32) {
  for (std::uint8_t byte : data) Escaped(byte);
  // This ZDLE and the end byte bypass Escaped, as the bare pair is what marks the end of the data;
  // a ZDLE within the data goes out as ZDLE 0x58 instead.
  out_.push_back(kZdle);
  out_.push_back(end);
  last_ = end;
  if (crc32) {
    const std::uint32_t crc = ~Crc32(std::span(&end, 1), Crc32(data));
    for (int i = 0; i < 4; ++i) Escaped(static_cast<std::uint8_t>(crc >> (8 * i)));
  } else {
    const std::uint16_t crc = Crc16Of(data, end);
    Escaped(static_cast<std::uint8_t>(crc >> 8));
    Escaped(static_cast<std::uint8_t>(crc));
  }
}

void Writer::Escaped(std::uint8_t byte) {
  bool escape = false;
  switch (byte) {
    case kZdle:
    case 0x10:  // DLE, which some modems and multiplexers take for their own
    case 0x10 | kHighBit:
    case kXon:
    case kXon | kHighBit:
    case kXoff:
    case kXoff | kHighBit:
      escape = true;
      break;
    case '\r':
    case '\r' | kHighBit:
      // "@" CR is a command to some network front ends.
      escape = escapeControls_ || (last_ & ~kHighBit) == '@';
      break;
    default:
      // True for 0x00 to 0x1F and 0x80 to 0x9F, the control bytes with and without the high bit.
      escape = escapeControls_ && (byte & 0x60) == 0;
      break;
  }
  if (escape) {
    out_.push_back(kZdle);
    byte ^= kEscapeBit;
  }
  out_.push_back(byte);
  last_ = byte;
}

// `hexTail_` is left alone, so the CR LF of a hex header just read is still skipped before the
// data.
void Reader::ExpectData() {
  state_ = State::kData;
  escaped_ = false;
  clearData_ = true;
}

Reader::Event Reader::Take(std::uint8_t byte) {
  if (clearData_) {
    data_.clear();
    clearData_ = false;
  }
  if (byte == kZdle) {
    // Counted in every state, ahead of decoding. Within data the second CAN already gives
    // kBadSubpacket, as ZDLE ZDLE is no valid escape, and the fifth still gives kCancel.
    if (++cancels_ >= kCancelRun) {
      cancels_ = 0;
      state_ = State::kSeek;
      return Event::kCancel;
    }
  } else {
    cancels_ = 0;
  }
  if (hexTail_ > 0 && state_ == State::kData && HexTail(byte)) return Event::kNone;
  switch (state_) {
    case State::kSeek:
    case State::kPadded:
    case State::kPadZdle:
      return Framing(byte);
    case State::kHexHeader:
      return HexDigit(byte);
    case State::kBinary:
    case State::kData:
    case State::kDataCheck:
      break;
  }
  // A bare XON or XOFF belongs to the line, since the writer escapes those in the data. Dropping
  // it before the escape test keeps a pending ZDLE waiting for its real partner.
  if (IsFlowControl(byte)) return Event::kNone;
  if (!escaped_) {
    if (byte == kZdle) {
      escaped_ = true;
      return Event::kNone;
    }
    return Decoded(byte);
  }
  escaped_ = false;
  if (state_ == State::kData && IsFrameEnd(byte)) {
    end_ = byte;
    state_ = State::kDataCheck;
    filled_ = 0;
    needed_ = crc32_ ? 4 : 2;
    return Event::kNone;
  }
  if (byte == kRub0) return Decoded(0x7F);
  if (byte == kRub1) return Decoded(0xFF);
  // Undoes the writer's flip: 0x58 gives 0x18, 0xD1 gives 0x91. Whatever gets past this line is a
  // coding error.
  if ((byte & 0x60) == kEscapeBit) return Decoded(byte ^ kEscapeBit);
  const bool inHeader = state_ == State::kBinary;
  state_ = State::kSeek;
  return inHeader ? Event::kBadHeader : Event::kBadSubpacket;
}

Reader::Event Reader::Framing(std::uint8_t byte) {
  if (state_ == State::kPadZdle) {
    filled_ = 0;
    escaped_ = false;
    if (byte == kHex) {
      state_ = State::kHexHeader;
      needed_ = kHexDigits;
      return Event::kNone;
    }
    if (byte == kBin16 || byte == kBin32) {
      // A tail still pending from an earlier hex header would otherwise swallow a CR that starts
      // this frame's data.
      hexTail_ = 0;
      state_ = State::kBinary;
      crc32_ = byte == kBin32;
      needed_ = kHeaderBytes + (crc32_ ? 4 : 2);
      return Event::kNone;
    }
  }
  // A run of pads of any length will do, so hex headers with two and binary ones with one share
  // this path. An unknown letter after the ZDLE ends up here too, and a pad there starts a new
  // attempt.
  if (byte == kPad) {
    state_ = State::kPadded;
  } else if (byte == kZdle && state_ == State::kPadded) {
    state_ = State::kPadZdle;
  } else {
    state_ = State::kSeek;
  }
  return Event::kNone;
}

Reader::Event Reader::HexDigit(std::uint8_t byte) {
  const int value = HexValue(byte);
  if (value < 0) {
    state_ = State::kSeek;
    return Event::kBadHeader;
  }
  std::uint8_t& field = field_[filled_ / 2];
  // The high digit overwrites what an earlier header left and the low one is merged in: "4" then
  // "1" makes 0x40, then 0x41.
  field = static_cast<std::uint8_t>(filled_ % 2 == 0 ? value << 4 : field | value);
  if (++filled_ < needed_) return Event::kNone;
  // Hex headers carry a CRC-16, and subpackets that follow one are checked the same way.
  crc32_ = false;
  needed_ = kHeaderBytes + 2;
  const Event event = HeaderComplete();
  hexTail_ = event == Event::kHeader ? 1 : 0;
  return event;
}

// A hex header ends in CR LF, which data that follows it (ZSINIT's) must not take in.
bool Reader::HexTail(std::uint8_t byte) {
  const auto low = static_cast<std::uint8_t>(byte & ~kHighBit);
  // CR and LF are skipped at most once and in this order; a byte that does not fit ends the
  // skipping and is handled as usual. After CR LF, a further CR is therefore data.
  if (hexTail_ == 1 && low == '\r') {
    hexTail_ = 2;
    return true;
  }
  const bool lineFeed = hexTail_ == 2 && low == '\n';
  hexTail_ = 0;
  return lineFeed;
}

Reader::Event Reader::Decoded(std::uint8_t byte) {
  if (state_ == State::kData) {
    // Exactly kMaxSubpacket bytes still pass; one more fails the subpacket, which bounds `data_`
    // when an end is never found.
    if (data_.size() == kMaxSubpacket) {
      state_ = State::kSeek;
      return Event::kBadSubpacket;
    }
    data_.push_back(byte);
    return Event::kNone;
  }
  field_[filled_++] = byte;
  // `needed_` is at most 9 here, for a header with CRC-32, so `filled_` stays within `field_`.
  if (filled_ < needed_) return Event::kNone;
  return state_ == State::kBinary ? HeaderComplete() : SubpacketComplete();
}

Reader::Event Reader::HeaderComplete() {
  // Good or bad, a header leaves the reader looking for the next one; only ExpectData turns it to
  // data.
  state_ = State::kSeek;
  const std::span<const std::uint8_t> all = std::span(field_).first(kHeaderBytes);
  bool valid = false;
  if (crc32_) {
    valid = ~Crc32(all) == LittleEndian(std::span(field_).subspan<kHeaderBytes, 4>());
  } else {
    valid = xmodem::Crc16(all) == (field_[kHeaderBytes] << 8 | field_[kHeaderBytes + 1]);
  }
  if (!valid) return Event::kBadHeader;
  header_.type = static_cast<Type>(field_[0]);
  std::copy(all.begin() + 1, all.end(), header_.bytes.begin());
  return Event::kHeader;
}

Reader::Event Reader::SubpacketComplete() {
  bool valid = false;
  if (crc32_) {
    const std::uint32_t crc = ~Crc32(std::span(&end_, 1), Crc32(data_));
    valid = crc == LittleEndian(std::span(field_).first<4>());
  } else {
    valid = Crc16Of(data_, end_) == (field_[0] << 8 | field_[1]);
  }
  if (!valid) {
    state_ = State::kSeek;
    return Event::kBadSubpacket;
  }
  // The data stays readable until the next byte is taken.
  if (end_ == kCrcG || end_ == kCrcQ) {
    // The frame goes on, so the next byte is data without another ExpectData. After kCrcE or kCrcW
    // a new header has to come first.
    state_ = State::kData;
    clearData_ = true;
  } else {
    state_ = State::kSeek;
  }
  return Event::kSubpacket;
}

}  // namespace marlin::zmodem
