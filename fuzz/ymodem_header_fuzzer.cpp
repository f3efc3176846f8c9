// Reads arbitrary bytes as YMODEM's block 0, and writes what it read back: whatever a sender
// puts there, the header read from it survives being written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transfer/XmodemFrame.h"
#include "transfer/YmodemHeader.h"

namespace {

// A NUL, 20 decimal digits of the size, a blank, 22 octal digits of the time, a NUL.
constexpr std::size_t kRoomForNumbers = 45;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlin::xmodem;
  const FileHeader header = DecodeHeader(std::span(data, size));
  if (header.name.find('\0') != std::string::npos) std::abort();
  if (header.modified && !header.size) std::abort();
  const std::vector<std::uint8_t> encoded = EncodeHeader(header);
  if (encoded.size() != kShortData && encoded.size() != kLongData) std::abort();
  // A name that leaves the block room for its NUL, the numbers and the block's last NUL
  // must come back whole.
  if (header.name.size() + kRoomForNumbers < kLongData) {
    const FileHeader back = DecodeHeader(encoded);
    if (back.name != header.name || back.size != header.size || back.modified != header.modified) {
      std::abort();
    }
  }
  return 0;
}
