#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/FilePtr.h"
#include "platform/UniqueFd.h"

namespace marlin {

enum class StreamMode { kRead, kAppend };

// A C stream on a file's bytes, untranslated on every platform and not inherited by programs
// started later. Empty, with errno set, when the file cannot be opened.
FilePtr OpenStream(const std::filesystem::path& path, StreamMode mode);

// Makes a standard stream carry bytes unchanged: no CR LF for LF, no CR dropped, no end of
// input at 0x1A.
void UseBinaryMode(std::FILE* stream);

// A file opened for reading its bytes. Opening never waits, so a FIFO cannot hang the
// caller. Every failure throws IoError naming the file.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);  // a directory fails too
  std::uint64_t Size() const;
  // Fills `into` from the current position; a file that ends earlier is an error.
  void ReadExactly(std::span<std::uint8_t> into);

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

// What replacing a file's content has to respect.
struct ExistingFile {
  bool exists = false;
  // The user may write it by its own permissions: its mode bits on POSIX (checked here, so
  // that a write-protected file counts as such for root too), its read-only attribute on
  // Windows. A directory that lets the user replace the file does not change this.
  bool writable = false;
  std::uint64_t links = 0;  // names of the file; more than one means hard links
  // Whether the user owns it: a replacement would make the user its owner (POSIX; always
  // true on Windows, where the access lists go with the new file's directory anyway).
  bool ownedByUser = false;
};

// Throws IoError when the file's state cannot be read (other than its absence).
ExistingFile InspectFile(const std::filesystem::path& path);

// The file a symbolic link at `path` leads to, so that it is the file, not the link, that
// gets replaced; `path` itself when it is no link or the link cannot be resolved.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// Makes `bytes` the file's whole content through a new file beside it, flushed to the disk
// and renamed over the old one with the old one's permissions: a failure leaves the old
// content in place. Throws IoError.
void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` over the file's content in place, so that every hard link keeps seeing it:
// room for the new length is claimed before the first byte is overwritten, and the file is
// cut to the new length only after it was written. Throws IoError.
void OverwriteInPlace(const std::filesystem::path& path, std::string_view bytes);

// A new file beside `target` that takes its bytes piece by piece and becomes `target` only
// when committed: until then no byte shows under the final name, and one destroyed without a
// commit is removed. Every failure throws IoError naming the file.
class StagedFile {
 public:
  explicit StagedFile(const std::filesystem::path& target);
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  void Write(std::span<const std::uint8_t> bytes);
  // Flushes the bytes to the disk and gives them the final name. An existing file of that
  // name is replaced only when `replace` is set; otherwise its presence throws.
  void Commit(bool replace);
  const std::filesystem::path& TempPath() const { return tempPath_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path tempPath_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace marlin
