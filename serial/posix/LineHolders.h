#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace marlin
