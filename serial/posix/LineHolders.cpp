/*
 * Finds which other process has a device file open by walking the descriptor links under /proc.
 * Take records where the links of the other processes lead, and Find searches that record for one
 * device; FindOtherHolder does both for a single question. The record holds link targets alone:
 * Find reads a process's command name and pseudo-terminal indexes from /proc when it needs them,
 * so these can be newer than the record or gone.
 */
#include "serial/posix/LineHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace marlin {

namespace {

constexpr std::string_view kPtsDir = "/dev/pts/";
constexpr std::string_view kTtyIndexKey = "tty-index:";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The whole text must be a number: "123" gives 123, while "self", "12a" and "" give nothing. This
// is how Take tells process directories from the other entries in /proc.
std::optional<long> Number(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string LinkTarget(int dirFd, const char* name) {
  std::array<char, 4096> target{};
  const ssize_t length = ::readlinkat(dirFd, name, target.data(), target.size());
  if (length <= 0) return {};
  // readlinkat writes no terminating NUL, so the length must come from its result. A descriptor
  // closed meanwhile gives an empty target, which matches no device.
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// The pseudo-terminal index that a descriptor on the multiplexer (/dev/ptmx) stands for.
std::optional<long> MasterIndex(const std::filesystem::path& process, const char* fd) {
  std::ifstream info(process / "fdinfo" / fd);
  for (std::string line; std::getline(info, line);) {
    if (!line.starts_with(kTtyIndexKey)) continue;
    std::string_view value = std::string_view(line).substr(kTtyIndexKey.size());
    // With nothing but blanks the search returns npos; min turns that into the full size, leaving
    // an empty text that Number rejects. "tty-index:\t3" gives 3.
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    return Number(value);
  }
  return std::nullopt;
}

bool HoldsFarEnd(const std::filesystem::path& process, const std::vector<std::string>& masters,
                 std::optional<long> ptyIndex) {
  // Needed before the loop: a master whose index cannot be read gives nullopt, which would compare
  // equal to a missing ptyIndex.
  if (!ptyIndex) return false;
  for (const std::string& fd : masters) {
    if (MasterIndex(process, fd.c_str()) == ptyIndex) return true;
  }
  return false;
}

std::string CommandName(const std::filesystem::path& process) {
  std::ifstream comm(process / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::string ProgramName(pid_t pid, const std::filesystem::path& procDir) {
  return CommandName(procDir / std::to_string(pid));
}

std::optional<LineHolder> FindOtherHolder(const std::filesystem::path& device,
                                          const std::filesystem::path& procDir) {
  return LineHolderIndex::Take(procDir).Find(device);
}

LineHolderIndex LineHolderIndex::Take(const std::filesystem::path& procDir) {
  LineHolderIndex index;
  DirHandle proc(::opendir(procDir.c_str()));
  // Without a readable /proc the index stays empty, and Find then reports no holder.
  if (!proc) return index;
  const long self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::optional<long> pid = Number(entry->d_name);
    if (!pid || *pid == self) continue;
    Process process{static_cast<pid_t>(*pid), procDir / entry->d_name, {}, {}};
    DirHandle fds(::opendir((process.dir / "fd").c_str()));
    if (!fds) continue;  // not ours to list, or gone meanwhile
    // Borrowed from `fds`, which closes it, so it is valid just within this pass.
    const int dirFd = ::dirfd(fds.get());
    while (const dirent* fd = ::readdir(fds.get())) {
      if (fd->d_name[0] == '.') continue;
      std::string target = LinkTarget(dirFd, fd->d_name);
      // Matches both /dev/ptmx and /dev/pts/ptmx. The descriptor's number is kept, since its index
      // has to be looked up under fdinfo.
      if (target.ends_with("ptmx")) process.masters.emplace_back(fd->d_name);
      process.targets.push_back(std::move(target));
    }
    index.processes_.push_back(std::move(process));
  }
  return index;
}

// Compares names as text, so `device` must be the path that the /proc links show; a symbolic link
// to the device would not match.
std::optional<LineHolder> LineHolderIndex::Find(const std::filesystem::path& device) const {
  const std::string deviceName = device.string();
  std::optional<long> ptyIndex;
  if (deviceName.starts_with(kPtsDir)) ptyIndex = Number(deviceName.substr(kPtsDir.size()));
  for (const Process& process : processes_) {
    const bool holds = std::find(process.targets.begin(), process.targets.end(), deviceName) !=
                       process.targets.end();
    // For /dev/pts/3, a process that also has a master with index 3 is passed over and the search
    // goes on; one with the device alone is reported.
    if (holds && !HoldsFarEnd(process.dir, process.masters, ptyIndex)) {
      return LineHolder{process.pid, CommandName(process.dir)};
    }
  }
  return std::nullopt;
}

}  // namespace marlin
