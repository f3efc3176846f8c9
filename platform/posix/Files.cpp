/*
 * Reads, checks and writes whole files through POSIX descriptors, turning errno into a thrown
 * error; the C stream opener alone reports failure by an empty pointer. ReplaceAtomically and
 * StagedFile both write a uniquely named sibling, sync and close it, and only then give it the
 * final name, the first in one call, the second piece by piece up to Commit. OverwriteInPlace
 * keeps the file itself and changes its bytes. All three share WriteAll and SyncAndClose, and the
 * order of their steps decides what a failure leaves behind.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/PathText.h"

namespace marlin {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any created file
// Drops the file type bits from st_mode, so that 0100640 of a regular file becomes 0640.
constexpr mode_t kPermissionBits = 07777;
constexpr int kTempNameAttempts = 100;
constexpr std::string_view kCannotRead = "Fehler beim Lesen von";

// The effective group is tested by itself because getgroups may leave it out. Should the second
// getgroups call fail, `got` is -1, the loop does not run and the answer is no.
bool InGroup(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// The write bit of the class the user falls in. Root may write anything, but a file whose
// bits forbid writing was write-protected on purpose and is respected all the same.
bool ModeAllowsWriting(const struct stat& status) {
  // The first matching class decides alone, as in the kernel: with mode 0466 the owner gets false
  // although group and others may write.
  if (status.st_uid == ::geteuid()) return (status.st_mode & S_IWUSR) != 0;
  if (InGroup(status.st_gid)) return (status.st_mode & S_IWGRP) != 0;
  return (status.st_mode & S_IWOTH) != 0;
}

// A write may take only part: of 10000 bytes with 4096 written, 5904 stay in `bytes` for the next
// round. The path serves only the error text.
void WriteAll(int fd, const std::filesystem::path& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw FileError("Fehler beim Schreiben von", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Release comes before the result of close is known, so a failed close is not repeated by UniqueFd
// on a number that may already belong to another file. After a failed fsync `fd` still owns the
// descriptor and closes it later.
void SyncAndClose(UniqueFd& fd, const std::filesystem::path& path) {
  if (::fsync(fd.Get()) != 0) throw FileError("Fehler beim Speichern von", path, errno);
  if (::close(fd.Release()) != 0) throw FileError("Fehler beim Schließen von", path, errno);
}

// A new file beside the target that is removed again unless it was renamed over it.
class TempFile {
 public:
  // The suffix is added to the file name, giving `default.cfp.tmp.4711.0` in the target's own
  // directory, so the later rename stays within one file system. O_EXCL refuses a name already
  // taken, and the next round tries the next counter value; any other error ends the loop at once.
  explicit TempFile(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      path_ = target;
      path_ += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
      fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
      if (fd_.Valid() || errno != EEXIST) break;
    }
    if (!fd_.Valid()) throw FileError("Fehler beim Anlegen einer Zwischendatei für", target, errno);
  }
  ~TempFile() {
    fd_.Reset();
    // A temporary that was not renamed is only debris; failing to remove it changes nothing
    // for the target.
    if (!renamed_) static_cast<void>(::unlink(path_.c_str()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Must run before Write, so that the content of a 0600 file does not sit under a wider mode
  // meanwhile. The descriptor is already open, so a copied mode without write bits does not stop
  // Write. Without a regular target the new file keeps its umask-narrowed mode.
  void CopyModeOf(const std::filesystem::path& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (::fchmod(fd_.Get(), status.st_mode & kPermissionBits) != 0) {
      throw FileError("Fehler beim Setzen der Zugriffsrechte von", path_, errno);
    }
  }
  void Write(std::string_view bytes) { WriteAll(fd_.Get(), path_, bytes); }
  void SyncAndClose() { marlin::SyncAndClose(fd_, path_); }
  void RenameOver(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw FileError("Fehler beim Ersetzen von", target, errno);
    }
    renamed_ = true;
  }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  bool renamed_ = false;
};

}  // namespace

FilePtr OpenStream(const std::filesystem::path& path, StreamMode mode) {
  // "e": close on exec.
  return FilePtr(std::fopen(path.c_str(), mode == StreamMode::kRead ? "rbe" : "abe"));
}

// POSIX streams never translate bytes.
void UseBinaryMode(std::FILE*) {}

InputFile::InputFile(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (!fd_.Valid()) throw FileError(kCannotRead, path_, errno);
  struct stat info {};
  if (::fstat(fd_.Get(), &info) != 0) throw FileError(kCannotRead, path_, errno);
  // A directory opens without error for reading, so it has to be turned away here; the throw still
  // closes fd_, a member already constructed.
  if (S_ISDIR(info.st_mode)) throw FileError(kCannotRead, path_, EISDIR);
}

std::uint64_t InputFile::Size() const {
  struct stat info {};
  if (::fstat(fd_.Get(), &info) != 0) throw FileError(kCannotRead, path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void InputFile::ReadExactly(std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::read(fd_.Get(), into.data() + done, into.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(kCannotRead, path_, errno);
    // Zero means the end of the file: with 100 bytes wanted and 60 there, the message says 60 of
    // 100, and those 60 stay in `into`.
    if (n == 0) {
      throw FileError(kCannotRead, path_,
                      "nach " + std::to_string(done) + " von " + std::to_string(into.size()) +
                          " Bytes zu Ende");
    }
    done += static_cast<std::size_t>(n);
  }
}

ExistingFile InspectFile(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // stat follows links, so a link whose target is missing also counts as no file.
    if (errno == ENOENT) return {};
    throw FileError("Fehler beim Prüfen von", path, errno);
  }
  // A read-only file system or an access list can forbid what the bits allow.
  const bool writable =
      ModeAllowsWriting(status) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return {true, writable, static_cast<std::uint64_t>(status.st_nlink),
          status.st_uid == ::geteuid()};
}

void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes) {
  TempFile temp(path);
  temp.CopyModeOf(path);
  temp.Write(bytes);
  temp.SyncAndClose();
  temp.RenameOver(path);
}

void OverwriteInPlace(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) throw FileError("Fehler beim Öffnen von", path, errno);
  const auto length = static_cast<off_t>(bytes.size());
  // Claimed before anything is overwritten: a full disk then fails with the old content
  // whole.
  if (length > 0) {
    // posix_fallocate returns its error instead of setting errno, and it rejects a length of 0,
    // hence the check above.
    const int error = ::posix_fallocate(fd.Get(), 0, length);
    if (error != 0) throw FileError("Fehler beim Vergrößern von", path, error);
  }
  WriteAll(fd.Get(), path, bytes);
  // Neither step before shortens the file: with 100 old and 40 new bytes, this cuts off the 60 old
  // ones left at the end.
  if (::ftruncate(fd.Get(), length) != 0) throw FileError("Fehler beim Kürzen von", path, errno);
  SyncAndClose(fd, path);
}

StagedFile::StagedFile(const std::filesystem::path& target) : target_(target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tempPath_ = target;
    tempPath_ += ".part." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    fd_ =
        UniqueFd(::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    if (fd_.Valid() || errno != EEXIST) break;
  }
  if (!fd_.Valid()) throw FileError("cannot create a temporary file for", target, errno);
}

StagedFile::~StagedFile() {
  fd_.Reset();
  // An uncommitted temporary is only debris; failing to remove it leaves the target alone.
  if (!committed_) static_cast<void>(::unlink(tempPath_.c_str()));
}

void StagedFile::Write(std::span<const std::uint8_t> bytes) {
  WriteAll(fd_.Get(), tempPath_,
           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void StagedFile::Commit(bool replace) {
  // Synced before the rename, so the final name does not appear ahead of the bytes. If this
  // throws, committed_ is still false and the destructor removes the temporary.
  SyncAndClose(fd_, tempPath_);
  if (replace) {
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
      throw FileError("cannot replace", target_, errno);
    }
  } else if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(),
                         RENAME_NOREPLACE) != 0) {
    // File systems without the no-replace rename still refuse a hard link over a name.
    if (errno != EINVAL && errno != ENOSYS) throw FileError("cannot create", target_, errno);
    // link fails when the target name exists, which keeps the promise not to replace. Afterwards
    // the file has two names, and dropping the temporary one leaves the content under the target.
    if (::link(tempPath_.c_str(), target_.c_str()) != 0) {
      throw FileError("cannot create", target_, errno);
    }
    static_cast<void>(::unlink(tempPath_.c_str()));
  }
  committed_ = true;
}

}  // namespace marlin
