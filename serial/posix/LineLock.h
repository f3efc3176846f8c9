#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace marlin {

// The lock file by which serial programs on Linux tell each other that a line is in use:
// `<lockDir>/LCK..<device>` (LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3) holding
// the owner's PID as ten characters and a newline (older programs write it as a 4-byte binary
// integer). A lock file whose PID no longer runs is stale and is removed, and so is one with
// our own PID that this process does not hold: the program that exec'd us left it for us. A
// lock file without a PID that can be read is left alone and keeps the line: its writer may be
// about to fill it in, or may run. Where no lock file can be made (no such directory, no right
// to write there) the line is used without one: the lock files of others are still honoured.
class LineLock {
 public:
  LineLock() = default;
  ~LineLock() { Release(); }
  LineLock(LineLock&& other) noexcept;
  LineLock& operator=(LineLock&& other) noexcept;
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  // The lock file's name for a device file.
  static std::string FileName(const std::filesystem::path& device);

  struct Holder {
    std::optional<pid_t> pid;              // the PID in the lock file
    std::filesystem::path unreadableLock;  // the lock file, when no PID can be read from it
  };
  // Takes the line `device` for this process. Returns the program that holds it instead;
  // nothing when the line is ours (with a lock file when one could be made).
  std::optional<Holder> Acquire(const std::filesystem::path& lockDir,
                                const std::filesystem::path& device);
  // Removes our lock file, if we made one and it is still ours.
  void Release();
  bool Held() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

// The PID in a lock file: ten characters and a newline as written, also tolerating other
// padding, or the binary form; nothing when it holds no PID.
std::optional<pid_t> ParseLockPid(const std::string& text);

}  // namespace marlin
