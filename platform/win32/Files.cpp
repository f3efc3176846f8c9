// The min and max macros would break std::numeric_limits<...>::max().
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "platform/FileError.h"
#include "platform/Files.h"
#include "platform/PathText.h"

namespace marlin {
namespace {

constexpr int kTempNameAttempts = 100;
constexpr std::string_view kCannotRead = "Fehler beim Lesen von";
// One _read or _write moves at most this much.
constexpr std::size_t kMaxChunk = std::numeric_limits<int>::max();

// Has to be called directly after the failed system call, since a later one may overwrite the
// thread's error code.
std::error_code LastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

void WriteAll(int fd, const std::filesystem::path& path, std::string_view bytes) {
  while (!bytes.empty()) {
    // _write returns its count as an int, so larger requests are split: 5368709120 bytes go out as
    // twice 2147483647 and then 1073741826, if each call takes its whole chunk.
    const auto chunk = static_cast<unsigned>(std::min(bytes.size(), kMaxChunk));
    const int written = ::_write(fd, bytes.data(), chunk);
    if (written < 0) throw FileError("Fehler beim Schreiben von", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// _commit pushes the written bytes to the disk and needs the descriptor still open. Release then
// empties `fd` before the result of _close is checked, so the destructor cannot close the same
// number twice.
void CommitAndClose(UniqueFd& fd, const std::filesystem::path& path) {
  if (::_commit(fd.Get()) != 0) throw FileError("Fehler beim Speichern von", path, errno);
  if (::_close(fd.Release()) != 0) throw FileError("Fehler beim Schließen von", path, errno);
}

// A new file beside the target that is removed again unless it was moved over it.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      path_ = target;
      path_ += ".tmp." + std::to_string(::_getpid()) + "." + std::to_string(counter++);
      // _O_EXCL makes an existing name fail with EEXIST, which leads to the next counter value.
      // Without _S_IWRITE the new file would get the read-only attribute once closed, and
      // DeleteFileW refuses such files.
      fd_ = UniqueFd(::_wopen(path_.c_str(),
                              _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE));
      if (fd_.Valid() || errno != EEXIST) break;
    }
    if (!fd_.Valid()) throw FileError("Fehler beim Anlegen einer Zwischendatei für", target, errno);
  }
  ~TempFile() {
    // Closed first because Windows does not delete a file while a descriptor from _wopen holds it
    // open.
    fd_.Reset();
    // A temporary that was not moved is only debris; failing to remove it changes nothing
    // for the target.
    if (!moved_) static_cast<void>(::DeleteFileW(path_.c_str()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(std::string_view bytes) { WriteAll(fd_.Get(), path_, bytes); }
  void CommitAndClose() { marlin::CommitAndClose(fd_, path_); }
  // CommitAndClose must come first: a file still open through _wopen cannot be moved.
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on the disk. Copying to
  // another volume is not allowed by these flags, and the temporary lies beside the target anyway.
  void MoveOver(const std::filesystem::path& target) {
    if (!::MoveFileExW(path_.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw FileError("Fehler beim Ersetzen von", target, LastError());
    }
    // From here the temporary name is no longer this object's, so the destructor must not delete
    // it.
    moved_ = true;
  }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  bool moved_ = false;
};

}  // namespace

FilePtr OpenStream(const std::filesystem::path& path, StreamMode mode) {
  // "N": not inherited by child processes.
  return FilePtr(::_wfopen(path.c_str(), mode == StreamMode::kRead ? L"rbN" : L"abN"));
}

// Changes the mode of the descriptor beneath the stream, so only bytes transferred after the call
// are affected.
void UseBinaryMode(std::FILE* stream) {
  ::_setmode(::_fileno(stream), _O_BINARY);
}

// Binary mode also keeps Size and ReadExactly in agreement: in text mode a file of the three bytes
// a, CR, LF would yield only two, and reading Size() bytes would end in an error.
InputFile::InputFile(const std::filesystem::path& path)
    : path_(path), fd_(::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)) {
  if (!fd_.Valid()) throw FileError(kCannotRead, path_, errno);
  struct _stat64 info {};
  if (::_fstat64(fd_.Get(), &info) != 0) throw FileError(kCannotRead, path_, errno);
  if ((info.st_mode & _S_IFDIR) != 0) throw FileError(kCannotRead, path_, EISDIR);
}

std::uint64_t InputFile::Size() const {
  struct _stat64 info {};
  if (::_fstat64(fd_.Get(), &info) != 0) throw FileError(kCannotRead, path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// Bytes read before a failure stay in `into`, and the file position has moved past them. An empty
// span returns without a read.
void InputFile::ReadExactly(std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const auto chunk = static_cast<unsigned>(std::min(into.size() - done, kMaxChunk));
    const int n = ::_read(fd_.Get(), into.data() + done, chunk);
    if (n < 0) throw FileError(kCannotRead, path_, errno);
    if (n == 0) {
      throw FileError(kCannotRead, path_,
                      "nach " + std::to_string(done) + " von " + std::to_string(into.size()) +
                          " Bytes zu Ende");
    }
    done += static_cast<std::size_t>(n);
  }
}

ExistingFile InspectFile(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing directory on the way counts as a missing file too; any other error is thrown, so
    // that an unreadable state is not taken for absence.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    throw FileError("Fehler beim Prüfen von", path,
                    std::error_code(static_cast<int>(error), std::system_category()));
  }
  // Opened without any access right, only to count the file's names.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS lets the call open a directory as well, and the full sharing flags
  // keep this handle from getting in the way of others using the file.
  if (handle == INVALID_HANDLE_VALUE) throw FileError("Fehler beim Prüfen von", path, LastError());
  BY_HANDLE_FILE_INFORMATION information{};
  const BOOL ok = ::GetFileInformationByHandle(handle, &information);
  // Fetched before CloseHandle, which could replace the error code; the throw waits until the
  // handle is closed.
  const std::error_code error = ok ? std::error_code() : LastError();
  ::CloseHandle(handle);
  if (!ok) throw FileError("Fehler beim Prüfen von", path, error);
  return {true, (attributes & FILE_ATTRIBUTE_READONLY) == 0, information.nNumberOfLinks, true};
}

// The temporary is complete and closed before the target is touched, so a throw in the earlier
// steps leaves the target as it was and the destructor clears up.
void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes) {
  TempFile temp(path);
  temp.Write(bytes);
  temp.CommitAndClose();
  temp.MoveOver(path);
}

void OverwriteInPlace(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::_wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
  if (!fd.Valid()) throw FileError("Fehler beim Öffnen von", path, errno);
  const auto length = static_cast<long long>(bytes.size());
  // The old length decides which resize runs: from 100 to 250 bytes the file grows before the
  // write, from 100 to 40 it is cut after it, and at equal length neither happens.
  const long long oldLength = ::_filelengthi64(fd.Get());
  if (oldLength < 0) throw FileError("Fehler beim Prüfen von", path, errno);
  // Lengthening allocates the room before anything is overwritten: a full disk then fails
  // with the old content whole.
  if (length > oldLength && ::_chsize_s(fd.Get(), length) != 0) {
    throw FileError("Fehler beim Vergrößern von", path, errno);
  }
  WriteAll(fd.Get(), path, bytes);
  if (length < oldLength && ::_chsize_s(fd.Get(), length) != 0) {
    throw FileError("Fehler beim Kürzen von", path, errno);
  }
  CommitAndClose(fd, path);
}

// Named like TempFile's files but with `.part.` and a counter of its own, so the two kinds cannot
// collide. The target is kept for Commit, which may come much later.
StagedFile::StagedFile(const std::filesystem::path& target) : target_(target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tempPath_ = target;
    tempPath_ += ".part." + std::to_string(::_getpid()) + "." + std::to_string(counter++);
    fd_ = UniqueFd(::_wopen(tempPath_.c_str(),
                            _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE));
    if (fd_.Valid() || errno != EEXIST) break;
  }
  if (!fd_.Valid()) throw FileError("cannot create a temporary file for", target, errno);
}

StagedFile::~StagedFile() {
  fd_.Reset();
  // An uncommitted temporary is only debris; failing to remove it leaves the target alone.
  if (!committed_) static_cast<void>(::DeleteFileW(tempPath_.c_str()));
}

void StagedFile::Write(std::span<const std::uint8_t> bytes) {
  WriteAll(fd_.Get(), tempPath_,
           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Closing comes first, as the move needs the file closed; this also means that no Write can
// follow.
void StagedFile::Commit(bool replace) {
  CommitAndClose(fd_, tempPath_);
  // Without MOVEFILE_REPLACE_EXISTING the move itself fails when the target exists, so no separate
  // check is needed that another program could slip past.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExW(tempPath_.c_str(), target_.c_str(), flags)) {
    throw FileError(replace ? "cannot replace" : "cannot create", target_, LastError());
  }
  // Set only after the move succeeded: a refused move throws above, and the destructor then
  // deletes the temporary.
  committed_ = true;
}

}  // namespace marlin
