#include "serial/posix/LineLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/UniqueFd.h"

namespace marlin {

namespace {

const char* const kLockPrefix = "LCK..";
constexpr std::size_t kLockTextMax = 64;
// The kernel never hands out a higher PID (PID_MAX_LIMIT), so a binary one never fills its
// fourth byte.
constexpr std::int32_t kHighestPid = 4'194'304;

// The lock files held by this process's LineLocks: a lock file with our PID that none of
// them holds is a leftover of ours; one that a LineLock holds is a second port of ours on
// the same line, which must neither take it nor remove it.
class HeldLocks {
 public:
  static bool Holds(const std::filesystem::path& path) {
    const std::lock_guard lock(Mutex());
    return Paths().contains(path);
  }
  static void Add(const std::filesystem::path& path) {
    const std::lock_guard lock(Mutex());
    Paths().insert(path);
  }
  static void Remove(const std::filesystem::path& path) {
    const std::lock_guard lock(Mutex());
    Paths().erase(path);
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<std::filesystem::path>& Paths() {
    static std::set<std::filesystem::path> paths;
    return paths;
  }
};

bool Alive(pid_t pid) {
  // EPERM: the process runs, under another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

struct LockFile {
  bool exists = false;
  std::optional<pid_t> pid;  // when it could be read and holds a PID
};

LockFile ReadLockFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return {errno != ENOENT, std::nullopt};
  std::array<char, kLockTextMax> text{};
  const ssize_t got = ::read(fd.Get(), text.data(), text.size());
  if (got < 0) return {true, std::nullopt};
  return {true, ParseLockPid(std::string(text.data(), static_cast<std::size_t>(got)))};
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

namespace {

std::optional<pid_t> BinaryPid(const std::string& text) {
  std::int32_t pid = 0;
  std::memcpy(&pid, text.data(), sizeof pid);
  if (pid <= 0 || pid > kHighestPid) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::optional<pid_t> ParseLockPid(const std::string& text) {
  // The text form never holds a NUL; the binary one always does, in its highest byte.
  if (text.size() == sizeof(std::int32_t) && text.find('\0') != std::string::npos) {
    return BinaryPid(text);
  }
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
    if (file.exists && !file.pid) return Holder{std::nullopt, path};
    const bool ours = file.pid == ::getpid();
    if (ours ? HeldLocks::Holds(path) : file.pid && Alive(*file.pid)) return Holder{file.pid, {}};
    // Stale, or a leftover of ours. One we may not remove (another user's, in a sticky
    // directory) leaves us without a lock file of our own.
    if (file.exists && ::unlink(path.c_str()) != 0) return std::nullopt;
    int error = 0;
    if (CreateLockFile(path, error)) {
      path_ = path;
      HeldLocks::Add(path_);
      return std::nullopt;
    }
    // No lock directory, or no right to write there: the line goes without a lock file.
    if (error != EEXIST) return std::nullopt;
  }
  const LockFile file = ReadLockFile(path);
  return Holder{file.pid, file.pid ? std::filesystem::path() : path};
}

void LineLock::Release() {
  if (path_.empty()) return;
  // Only our own: a program that found ours stale (after a PID check that raced) may have
  // put its own in its place.
  if (ReadLockFile(path_).pid == ::getpid()) ::unlink(path_.c_str());
  HeldLocks::Remove(path_);
  path_.clear();
}

}  // namespace marlin
