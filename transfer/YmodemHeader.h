#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// YMODEM's block 0: the file's name, a NUL, then its size in decimal and its modification
// time in octal seconds since 1970, separated by spaces. A block 0 with an empty name ends
// the batch.
namespace marlin::xmodem {

struct FileHeader {
  std::string name;  // empty: the batch ends
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;  // seconds since 1970
};

// The data of block 0: 128 bytes, or 1024 for a name too long for them.
std::vector<std::uint8_t> EncodeHeader(const FileHeader& header);
// Reads block 0's data; fields that are missing or not numbers are left empty.
FileHeader DecodeHeader(std::span<const std::uint8_t> data);

// The longest name SafeFileName gives: the system's 255 bytes less the room that "(n)" for
// a taken name and a temporary file's ".part.PID.N" take.
inline constexpr std::size_t kMaxSafeNameBytes = 200;

// A name the other side sent, made a plain file name for the folder the user chose, for any
// protocol that lets the sender name files: valid UTF-8 (a name that is not is read as the
// target's Windows-1252); its last component only (after "/" or "\"); control characters
// and the characters Windows forbids as "_"; bidirectional controls dropped; no trailing dots
// or blanks; Windows device names (CON, NUL.TXT, COM1 ...) behind a "_"; at most
// kMaxSafeNameBytes, cut where a character ends and keeping the extension. Nothing usable is
// left of "", "." or "..": nullopt.
std::optional<std::string> SafeFileName(std::string_view sent);
// The name to show for a sent one: SafeFileName's, or where that leaves nothing, the whole
// sent text cleaned of the same characters, so no control reaches the status line.
std::string ShownFileName(std::string_view sent);

}  // namespace marlin::xmodem
