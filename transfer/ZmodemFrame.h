#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// ZMODEM's frames: headers (hex, binary with CRC-16, binary with CRC-32) and the data
// subpackets that follow some of them, with ZDLE escaping both ways.
namespace marlin::zmodem {

inline constexpr std::uint8_t kPad = '*';
inline constexpr std::uint8_t kZdle = 0x18;  // also CAN: five in a row cancel
inline constexpr std::uint8_t kBin16 = 'A';
inline constexpr std::uint8_t kHex = 'B';
inline constexpr std::uint8_t kBin32 = 'C';

// The ends of a data subpacket, after a ZDLE.
inline constexpr std::uint8_t kCrcE = 'h';  // the frame ends; a header follows
inline constexpr std::uint8_t kCrcG = 'i';  // more subpackets follow at once
inline constexpr std::uint8_t kCrcQ = 'j';  // more follow; answer with ZACK
inline constexpr std::uint8_t kCrcW = 'k';  // the frame ends; answer with ZACK

enum class Type : std::uint8_t {
  kRqInit = 0,
  kRInit = 1,
  kSInit = 2,
  kAck = 3,
  kFile = 4,
  kSkip = 5,
  kNak = 6,
  kAbort = 7,
  kFin = 8,
  kRPos = 9,
  kData = 10,
  kEof = 11,
  kFErr = 12,
  kCrc = 13,
  kChallenge = 14,
  kCompl = 15,
  kCan = 16,
  kFreeCnt = 17,
  kCommand = 18,
  kStdErr = 19,
};

// ZRINIT's capabilities (its fourth byte).
inline constexpr std::uint8_t kCanFullDuplex = 0x01;
inline constexpr std::uint8_t kCanOverlapIo = 0x02;
inline constexpr std::uint8_t kCanCrc32 = 0x20;
inline constexpr std::uint8_t kEscapeControls = 0x40;
// ZFILE's conversion byte (its fourth): binary, or resume a partial file.
inline constexpr std::uint8_t kConvBinary = 1;
inline constexpr std::uint8_t kConvResume = 3;

// The data a subpacket may carry; the usual senders use at most 1024, some 8192.
inline constexpr std::size_t kMaxSubpacket = 8192;
inline constexpr std::size_t kSubpacketBytes = 1024;

// A header: its type and four bytes, which are either a little-endian position or the
// flags, the first flag (ZF0) being the last byte.
struct Header {
  Type type = Type::kRqInit;
  std::array<std::uint8_t, 4> bytes{};

  static Header At(Type type, std::uint64_t position);
  static Header Flags(Type type, std::uint8_t f0, std::uint8_t f1 = 0);
  std::uint32_t Position() const;
  std::uint8_t F0() const { return bytes[3]; }
  std::uint8_t F1() const { return bytes[2]; }
};

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0xFFFFFFFF);

// What goes out escaped: ZDLE, the flow-control bytes and a CR after "@" always, every
// control byte when the peer asked for it.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void EscapeControls(bool on) { escapeControls_ = on; }

  // For the short headers that a line of any kind must pass: ZRQINIT, ZRINIT, ZRPOS ...
  void HexHeader(const Header& header);
  void BinaryHeader(const Header& header, bool crc32);
  void Subpacket(std::span<const std::uint8_t> data, std::uint8_t end, bool crc32);

 private:
  void Escaped(std::uint8_t byte);

  std::vector<std::uint8_t>& out_;
  bool escapeControls_ = false;
  std::uint8_t last_ = 0;
};

// Reads headers and subpackets from the bytes as they come; after a header that carries
// data, ExpectData switches it to subpackets until one ends the frame.
class Reader {
 public:
  enum class Event : std::uint8_t {
    kNone,
    kHeader,
    kSubpacket,
    kBadHeader,     // a header whose check or coding failed
    kBadSubpacket,  // a damaged or overlong subpacket: the reader looks for a header again
    kCancel,        // five CAN in a row
  };

  // Takes one byte; what it completed, if anything.
  Event Take(std::uint8_t byte);
  // The subpackets after the last header use the check it was sent with.
  void ExpectData();
  // Drops a subpacket in progress and looks for the next header.
  void SeekHeader() { state_ = State::kSeek; }

  const Header& LastHeader() const { return header_; }
  bool LastCrc32() const { return crc32_; }
  std::span<const std::uint8_t> Data() const { return data_; }
  std::uint8_t End() const { return end_; }  // kCrcE, kCrcG, kCrcQ or kCrcW

 private:
  enum class State : std::uint8_t {
    kSeek,
    kPadded,
    kPadZdle,
    kHexHeader,
    kBinary,
    kData,
    kDataCheck
  };

  Event Framing(std::uint8_t byte);
  Event HexDigit(std::uint8_t byte);
  Event Decoded(std::uint8_t byte);
  Event HeaderComplete();
  bool HexTail(std::uint8_t byte);
  Event SubpacketComplete();

  State state_ = State::kSeek;
  int cancels_ = 0;
  bool escaped_ = false;
  int hexTail_ = 0;  // after a hex header: 1 while its CR may come, 2 while its LF may
  bool crc32_ = false;
  std::array<std::uint8_t, 14> field_{};  // a header's bytes, or a subpacket's check
  std::size_t filled_ = 0;
  std::size_t needed_ = 0;
  Header header_;
  std::vector<std::uint8_t> data_;
  bool clearData_ = false;  // the last subpacket was taken; the next one starts empty
  std::uint8_t end_ = 0;
};

}  // namespace marlin::zmodem
