#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace marlin::sim {

inline constexpr std::size_t kBlockBytes = 128;
// The largest file the sender can type: 1 MiB, that is 8192 blocks.
inline constexpr std::size_t kMaxBlocks = 8192;

using Block = std::array<std::uint8_t, kBlockBytes>;

enum class BlockError { kNone, kFrame, kChecksum };

// Decodes one block line without its carriage return: "   {" + 128 upper-case hex pairs
// joined by "," + "} " + the 16-bit byte sum as four upper-case hex digits. Anything that
// deviates from this frame by one byte is a frame error.
BlockError DecodeBlockLine(std::string_view line, Block& block);

// The line that ends a transfer, without its carriage return.
inline constexpr std::string_view kEndLine = " ZZZ ";

// Why a received file name may not be used as a file in the store directory, or nullopt when
// it may. The name comes from the line, so it must not pick a path: no separators, no "."
// or "..", no control bytes, not empty, at most 255 bytes.
std::optional<std::string> RefuseFileName(std::string_view name);

// One file being received. Good blocks go to a staging file in the store directory, which
// becomes the file `name` when the end line arrives; a receiver destroyed before that
// removes the staging file, so a broken transfer leaves nothing behind.
class HexReceiver {
 public:
  // Throws std::system_error when the store directory or the staging file cannot be made.
  HexReceiver(std::filesystem::path storeDir, std::string name);
  HexReceiver(const HexReceiver&) = delete;
  HexReceiver& operator=(const HexReceiver&) = delete;
  ~HexReceiver();

  struct Reply {
    std::string text;  // the answer line, without CR LF
    bool finished;     // the transfer is over, successfully or not
  };

  // Handles one received line, without its carriage return.
  Reply Line(std::string_view line);

  const std::string& Name() const { return name_; }

 private:
  Reply Fail(std::string text);
  Reply Finish();
  void Discard();

  std::filesystem::path storeDir_;
  std::string name_;
  std::filesystem::path stagingPath_;
  UniqueFd staging_;
  std::size_t blocks_ = 0;
};

}  // namespace marlin::sim
