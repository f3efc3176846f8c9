/*
 * Connects file transfers to the disk. A sender calls Open and then Read, which takes bytes from
 * the file opened last; a receiver calls Create for a file, writes to the object it gets and calls
 * Commit to put the file under its final name. Create asks NameTaken whether the name is free, and
 * if not, either mayReplace_ or FreeName settles what happens. A failed name check or time change
 * throws FileError, while a size or time that cannot be read for sending is just left out.
 */
#include "transfer/TransferFiles.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "platform/FileError.h"
#include "platform/PathText.h"

namespace marlin::xmodem {
namespace {

// Later times are dropped rather than risk the clock's range: no file is dated past it.
constexpr std::int64_t kLatestFileTime = 4'102'444'800;  // 2100-01-01

std::optional<std::int64_t> ModifiedSeconds(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;  // the header may leave the time out
  // The file clock may count from another epoch, so the time is converted before its seconds since
  // 1970 are taken.
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

StagedIncomingFile::StagedIncomingFile(const std::filesystem::path& path, bool replace,
                                       std::optional<std::int64_t> modified,
                                       std::function<void()> committed)
    : staged_(path), replace_(replace), modified_(modified), committed_(std::move(committed)) {}

void StagedIncomingFile::Write(std::span<const std::uint8_t> bytes) {
  staged_.Write(bytes);
}

void StagedIncomingFile::Commit() {
  // A time before 1970 or past the limit does not fail the transfer; the file is committed without
  // it.
  if (modified_ && *modified_ >= 0 && *modified_ <= kLatestFileTime) {
    const auto time = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(*modified_)));
    std::error_code error;
    // Set while the file still has its temporary name, so a failure here throws before anything
    // appears under the final one.
    std::filesystem::last_write_time(staged_.TempPath(), time, error);
    if (error) throw FileError("Fehler beim Setzen der Zeit von", staged_.TempPath(), error);
  }
  staged_.Commit(replace_);
  // Reached only when nothing above threw, so a file that failed to commit is not reported as
  // renamed.
  if (committed_) committed_();
}

bool NameTaken(const std::filesystem::path& path) {
  std::error_code error;
  // Looks at a link itself and not at its target; otherwise a dangling link would pass for a free
  // name.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  // Tested before error, which can be set for a missing name too.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) throw FileError("Fehler beim Prüfen von", path, error);
  return true;
}

DiskSendFiles::DiskSendFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}

FileHeader DiskSendFiles::Open(std::size_t index) {
  const std::filesystem::path& path = paths_.at(index);
  // Replaces the file opened before, so only one is held at a time. Read needs an Open first,
  // since file_ is empty until then.
  file_.emplace(path);
  return FileHeader{PathText(path.filename()), file_->Size(), ModifiedSeconds(path)};
}

void DiskSendFiles::Read(std::span<std::uint8_t> into) {
  file_->ReadExactly(into);
}

// Only for the progress shown: a file that cannot be measured now fails when it is opened.
std::optional<std::uint64_t> DiskSendFiles::TotalBytes() const {
  std::uint64_t total = 0;
  for (const std::filesystem::path& path : paths_) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // One file without a size makes the whole total unknown, rather than too small.
    if (error) return std::nullopt;
    total += size;
  }
  return total;
}

DiskReceiveFiles DiskReceiveFiles::ToFile(std::filesystem::path file, MayReplace mayReplace) {
  return DiskReceiveFiles(std::move(file), Place::kFile, std::move(mayReplace));
}

DiskReceiveFiles DiskReceiveFiles::IntoFolder(std::filesystem::path folder, MayReplace mayReplace) {
  return DiskReceiveFiles(std::move(folder), Place::kFolder, std::move(mayReplace));
}

DiskReceiveFiles DiskReceiveFiles::BesideExisting(std::filesystem::path folder) {
  return DiskReceiveFiles(std::move(folder), Place::kBesideExisting, {});
}

DiskReceiveFiles::DiskReceiveFiles(std::filesystem::path place, Place kind, MayReplace mayReplace)
    : place_(std::move(place)), kind_(kind), mayReplace_(std::move(mayReplace)) {}

std::unique_ptr<IncomingFile> DiskReceiveFiles::Create(const std::string& name,
                                                       std::optional<std::int64_t> modified) {
  // The bytes of name are taken as UTF-8, whatever narrow encoding the platform uses.
  const std::filesystem::path path =
      kind_ == Place::kFile
          ? place_
          : place_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  if (!NameTaken(path)) return std::make_unique<StagedIncomingFile>(path, false, modified);
  // BesideExisting leaves mayReplace_ empty, so that case must not reach the question. A null
  // result means that the replacement was declined.
  if (kind_ != Place::kBesideExisting) {
    // A link is replaced itself, never written through.
    if (!mayReplace_(path)) return nullptr;
    return std::make_unique<StagedIncomingFile>(path, true, modified);
  }
  // Never replaces: a name taken between here and the commit makes the commit fail.
  std::filesystem::path free = FreeName(path);
  // The callback keeps this, so the DiskReceiveFiles must stay alive and in place until the
  // commit; name and free are copies.
  return std::make_unique<StagedIncomingFile>(free, false, modified, [this, name, free] {
    renamed_.push_back({name, free});
  });
}

std::filesystem::path DiskReceiveFiles::FreeName(const std::filesystem::path& taken) const {
  // Only the last extension is split off: a.tar.gz is tried as a.tar(1).gz, then a.tar(2).gz,
  // until a name is free.
  const std::u8string stem = taken.stem().u8string();
  const std::u8string extension = taken.extension().u8string();
  for (std::size_t n = 1;; ++n) {
    const std::string number = std::to_string(n);
    std::u8string name = stem;
    name += u8'(';
    name.append(number.begin(), number.end());
    name += u8')';
    name += extension;
    std::filesystem::path candidate = taken.parent_path() / std::filesystem::path(name);
    if (!NameTaken(candidate)) return candidate;
  }
}

}  // namespace marlin::xmodem
