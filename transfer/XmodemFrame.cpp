/*
 * Builds outgoing blocks and reassembles incoming ones, with the two checks that can close a
 * block. BlockReader needs Begin first, then Take for each piece the line delivers until Complete;
 * Valid and Data describe the block only then. Both directions compute the check over the data
 * bytes alone.
 */
#include "transfer/XmodemFrame.h"

#include <algorithm>

namespace marlin::xmodem {
namespace {

constexpr std::uint16_t kCrcPolynomial = 0x1021;

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> data) {
  // The register starts at 0 and takes each byte high bit first; nothing is inverted at the end.
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1);
    }
  }
  return crc;
}

std::uint8_t Sum(std::span<const std::uint8_t> data) {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : data) sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

std::size_t CheckBytes(Check check) {
  return check == Check::kCrc16 ? 2 : 1;
}

void AppendBlock(std::vector<std::uint8_t>& out, std::uint8_t number,
                 std::span<const std::uint8_t> data, Check check) {
  // Data of a size other than 1024 goes out under SOH, and no padding is added here.
  out.push_back(data.size() == kLongData ? kStx : kSoh);
  out.push_back(number);
  out.push_back(static_cast<std::uint8_t>(~number));
  out.insert(out.end(), data.begin(), data.end());
  if (check == Check::kCrc16) {
    const std::uint16_t crc = Crc16(data);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
  } else {
    out.push_back(Sum(data));
  }
}

void BlockReader::Begin(std::uint8_t start, Check check) {
  check_ = check;
  dataBytes_ = start == kStx ? kLongData : kShortData;
  // The 2 is number and complement; the start byte is not stored. A short CRC-16 block needs 2 +
  // 128 + 2 = 132 bytes.
  needed_ = 2 + dataBytes_ + CheckBytes(check);
  filled_ = 0;
}

std::size_t BlockReader::Take(std::span<const std::uint8_t> bytes) {
  const std::size_t count = std::min(bytes.size(), needed_ - filled_);
  std::copy_n(bytes.begin(), count, frame_.begin() + static_cast<std::ptrdiff_t>(filled_));
  filled_ += count;
  return count;
}

bool BlockReader::Valid() const {
  // Block 5 must come with 0xFA, as 0x05 ^ 0xFA is 0xFF.
  if (static_cast<std::uint8_t>(frame_[0] ^ frame_[1]) != 0xFF) return false;
  const std::uint8_t* check = frame_.data() + 2 + dataBytes_;
  if (check_ == Check::kSum) return Sum(Data()) == check[0];
  return Crc16(Data()) == static_cast<std::uint16_t>((check[0] << 8) | check[1]);
}

std::span<const std::uint8_t> BlockReader::Data() const {
  return {frame_.data() + 2, dataBytes_};
}

}  // namespace marlin::xmodem
