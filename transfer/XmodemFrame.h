#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The block format that XMODEM and YMODEM share: a start byte (SOH for 128 data bytes, STX
// for 1024), the block number and its complement, the data, then a one-byte sum or a CRC-16
// sent high byte first.
namespace marlin::xmodem {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';
// CP/M's end-of-file mark fills the last block.
inline constexpr std::uint8_t kPad = 0x1A;

inline constexpr std::size_t kShortData = 128;
inline constexpr std::size_t kLongData = 1024;
inline constexpr std::size_t kHeadBytes = 3;  // start byte, number, complement

enum class Check : std::uint8_t { kSum, kCrc16 };

std::uint16_t Crc16(std::span<const std::uint8_t> data);
std::uint8_t Sum(std::span<const std::uint8_t> data);
std::size_t CheckBytes(Check check);

// Appends a whole block to `out`; `data` holds 128 or 1024 bytes.
void AppendBlock(std::vector<std::uint8_t>& out, std::uint8_t number,
                 std::span<const std::uint8_t> data, Check check);

// Collects one block from the bytes after its start byte. Nothing is allocated per block.
class BlockReader {
 public:
  // Begins a block whose start byte (SOH or STX) was just seen.
  void Begin(std::uint8_t start, Check check);
  // Takes bytes of the block; returns how many it used (it stops at the block's end).
  std::size_t Take(std::span<const std::uint8_t> bytes);
  bool Complete() const { return filled_ == needed_; }
  // Once complete: whether the number's complement and the check agree.
  bool Valid() const;
  std::uint8_t Number() const { return frame_[0]; }
  std::span<const std::uint8_t> Data() const;

 private:
  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(2 + kLongData + 2);
  std::size_t needed_ = 0;
  std::size_t filled_ = 0;
  std::size_t dataBytes_ = 0;
  Check check_ = Check::kCrc16;
};

}  // namespace marlin::xmodem
