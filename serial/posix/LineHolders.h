#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marlin {

struct LineHolder {
  pid_t pid = 0;
  std::string program;  // the process's command name, when readable
};

// The command name of process `pid`; empty when it has ended or cannot be read.
std::string ProgramName(pid_t pid, const std::filesystem::path& procDir = "/proc");

// Another process that has the device file `device` open, found through the open
// descriptors that /proc lists: a program that opened the line before us without flock and
// without exclusive mode. This process is never reported, nor the process that holds a
// pseudo-terminal's far end (a pseudo-terminal's owner keeps its own device end open; it is
// the line's other side, not a second reader). Only the processes whose descriptors this
// user may list are seen: all of them for root, one's own otherwise. `procDir` is /proc.
std::optional<LineHolder> FindOtherHolder(const std::filesystem::path& device,
                                          const std::filesystem::path& procDir = "/proc");

// What FindOtherHolder looks at, taken once: every other process's open descriptors. A scan
// asks it for many devices at the cost of one walk through /proc.
class LineHolderIndex {
 public:
  static LineHolderIndex Take(const std::filesystem::path& procDir = "/proc");
  // As FindOtherHolder, for the descriptors as they were when the index was taken.
  std::optional<LineHolder> Find(const std::filesystem::path& device) const;

 private:
  struct Process {
    pid_t pid = 0;
    std::filesystem::path dir;
    std::vector<std::string> targets;  // where its descriptors lead
    std::vector<std::string> masters;  // its descriptors on the pseudo-terminal multiplexer
  };
  std::vector<Process> processes_;
};

}  // namespace marlin
