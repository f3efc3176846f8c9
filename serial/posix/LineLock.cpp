#include "serial/posix/LineLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/UniqueFd.h"

namespace marlin {

namespace {

const char* const kLockPrefix = "LCK..";
constexpr std::size_t kLockTextMax = 64;

bool Alive(pid_t pid) {
  // EPERM: the process runs, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

struct LockFile {
  bool exists = false;
  bool readable = false;
  std::optional<pid_t> pid;  // when readable and holding a PID
};

LockFile ReadLockFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return {errno != ENOENT, false, std::nullopt};
  std::array<char, kLockTextMax> text{};
  const ssize_t got = ::read(fd.Get(), text.data(), text.size());
  if (got < 0) return {true, false, std::nullopt};
  return {true, true, ParseLockPid(std::string(text.data(), static_cast<std::size_t>(got)))};
}

std::string LockText(pid_t pid) {
  std::array<char, 16> text{};
  const int length = std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(pid));
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// Writes our lock file under a temporary name and links it into place, so no other program
// ever reads it half written. False when it could not be made (EEXIST: someone else's).
bool CreateLockFile(const std::filesystem::path& path, int& error) {
  std::string temporary = (path.parent_path() / ".LCK.XXXXXX").string();
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.Valid()) {
    error = errno;
    return false;
  }
  const std::string text = LockText(::getpid());
  const bool written =
      ::fchmod(fd.Get(), 0644) == 0 &&
      ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  error = written ? 0 : errno;
  const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  if (written && !linked) error = errno;
  ::unlink(temporary.c_str());
  return linked;
}

}  // namespace

std::optional<pid_t> ParseLockPid(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(text.data() + begin, text.data() + text.size(), pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  if (end != text.data() + text.size() && *end != '\n' && *end != ' ') return std::nullopt;
  return static_cast<pid_t>(pid);
}

LineLock::LineLock(LineLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

LineLock& LineLock::operator=(LineLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string LineLock::FileName(const std::filesystem::path& device) {
  std::string name = device.string();
  if (name.starts_with("/dev/")) {
    name.erase(0, 5);
  } else {
    name = device.filename().string();
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return kLockPrefix + name;
}

std::optional<LineLock::Holder> LineLock::Acquire(const std::filesystem::path& lockDir,
                                                  const std::filesystem::path& device) {
  Release();
  const std::filesystem::path path = lockDir / FileName(device);
  // Twice at most: a stale file removed, or one that appeared between looking and linking.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const LockFile file = ReadLockFile(path);
    // A lock file we may not read is taken at its word.
    if (file.exists && !file.readable) return Holder{};
    if (file.pid && Alive(*file.pid)) return Holder{file.pid};
    // Stale, or holding no PID at all: nobody holds the line by it. One we may not remove
    // (another user's, in a sticky directory) leaves us without a lock file of our own.
    if (file.exists && ::unlink(path.c_str()) != 0) return std::nullopt;
    int error = 0;
    if (CreateLockFile(path, error)) {
      path_ = path;
      return std::nullopt;
    }
    // No lock directory, or no right to write there: the line goes without a lock file.
    if (error != EEXIST) return std::nullopt;
  }
  return Holder{ReadLockFile(path).pid};
}

void LineLock::Release() {
  if (path_.empty()) return;
  // Only our own: a program that found ours stale (after a PID check that raced) may have
  // put its own in its place.
  if (ReadLockFile(path_).pid == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace marlin
