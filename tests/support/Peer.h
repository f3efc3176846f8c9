#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marlin::test {

// A program talking on a serial line: its standard input and output are the line's device
// (a pseudo-terminal's slave), its standard error is dropped, and it runs in `workDir`.
// Killed and reaped when the object goes, so a stalled peer never outlives its test.
class LinePeer {
 public:
  // Throws std::system_error when it cannot be started.
  LinePeer(const std::vector<std::string>& argv, const std::filesystem::path& device,
           const std::filesystem::path& workDir);
  ~LinePeer();
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // Its exit status once it has ended, without waiting.
  std::optional<int> Exited();
  // Waits for its end up to `timeout`; its exit status, or nullopt when it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // Sends it a signal, as a user's Ctrl-C would.
  void Signal(int signal) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace marlin::test
