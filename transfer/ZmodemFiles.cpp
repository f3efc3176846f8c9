/*
 * Stores a ZMODEM receiver's files in one folder. New files go through `place_`; a resumed file is
 * rebuilt by copying its present bytes into a staged file, which the caller then extends with the
 * rest. Present and Continue look the name up directly under `folder_`, so both need the safe
 * plain name.
 */
#include "transfer/ZmodemFiles.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/FileError.h"
#include "platform/Files.h"

namespace marlin::zmodem {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// Copies at most kCopyChunk at a time, so a large file needs no large buffer: 150000 bytes go as
// 65536, 65536 and 18928. An empty file copies nothing.
void CopyInto(const std::filesystem::path& path, xmodem::IncomingFile& into) {
  InputFile present(path);
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t left = present.Size(); left > 0; left -= chunk.size()) {
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk)));
    present.ReadExactly(chunk);
    into.Write(chunk);
  }
}

}  // namespace

// `folder_` copies the path before `place_` moves from it, an order set by the member
// declarations.
DiskReceiveFiles::DiskReceiveFiles(std::filesystem::path folder, xmodem::MayReplace mayReplace)
    : folder_(folder),
      place_(mayReplace
                 ? xmodem::DiskReceiveFiles::IntoFolder(std::move(folder), std::move(mayReplace))
                 : xmodem::DiskReceiveFiles::BesideExisting(std::move(folder))) {}

std::unique_ptr<xmodem::IncomingFile> DiskReceiveFiles::Create(
    const std::string& name, std::optional<std::int64_t> modified) {
  return place_.Create(name, modified);
}

std::filesystem::path DiskReceiveFiles::PathOf(const std::string& name) const {
  // Going through u8string makes the name UTF-8 whatever the platform's narrow encoding is.
  return folder_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Only a plain file counts: a link is never continued through.
std::uint64_t DiskReceiveFiles::Present(const std::string& name) {
  const std::filesystem::path path = PathOf(name);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw FileError("cannot read the size of", path, error);
  return size;
}

std::unique_ptr<xmodem::IncomingFile> DiskReceiveFiles::Continue(
    const std::string& name, std::optional<std::int64_t> modified) {
  const std::filesystem::path path = PathOf(name);
  auto file = std::make_unique<xmodem::StagedIncomingFile>(path, true, modified);
  CopyInto(path, *file);
  return file;
}

}  // namespace marlin::zmodem
