#pragma once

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

// A name the other side sent, made a plain file name for the folder the user chose: its
// last component only (after "/" or "\"), control bytes and the characters Windows forbids
// as "_", no trailing dots or blanks, Windows device names (CON, NUL.TXT, COM1 ...) behind a
// "_", at most 255 bytes. Nothing usable is left of "", "." or "..": nullopt.
std::optional<std::string> SafeFileName(std::string_view sent);

}  // namespace marlin::xmodem
