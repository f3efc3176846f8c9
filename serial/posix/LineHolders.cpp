#include "serial/posix/LineHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// The pseudo-terminal index that a descriptor on the multiplexer (/dev/ptmx) stands for.
std::optional<long> MasterIndex(const std::filesystem::path& process, const char* fd) {
  std::ifstream info(process / "fdinfo" / fd);
  for (std::string line; std::getline(info, line);) {
    if (!line.starts_with(kTtyIndexKey)) continue;
    std::string_view value = std::string_view(line).substr(kTtyIndexKey.size());
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    return Number(value);
  }
  return std::nullopt;
}

struct Descriptors {
  bool device = false;               // has the device open
  std::vector<std::string> masters;  // descriptors on the pseudo-terminal multiplexer
};

Descriptors Scan(const std::filesystem::path& process, const std::string& device) {
  Descriptors found;
  DirHandle dir(::opendir((process / "fd").c_str()));
  if (!dir) return found;  // not ours to list, or gone meanwhile
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string target = LinkTarget(dirFd, entry->d_name);
    if (target == device) found.device = true;
    if (target.ends_with("ptmx")) found.masters.emplace_back(entry->d_name);
  }
  return found;
}

bool HoldsFarEnd(const std::filesystem::path& process, const Descriptors& found,
                 std::optional<long> ptyIndex) {
  if (!ptyIndex) return false;
  for (const std::string& fd : found.masters) {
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
  const std::string deviceName = device.string();
  std::optional<long> ptyIndex;
  if (deviceName.starts_with(kPtsDir)) ptyIndex = Number(deviceName.substr(kPtsDir.size()));
  DirHandle proc(::opendir(procDir.c_str()));
  if (!proc) return std::nullopt;
  const long self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::optional<long> pid = Number(entry->d_name);
    if (!pid || *pid == self) continue;
    const std::filesystem::path process = procDir / entry->d_name;
    const Descriptors found = Scan(process, deviceName);
    if (found.device && !HoldsFarEnd(process, found, ptyIndex)) {
      return LineHolder{static_cast<pid_t>(*pid), CommandName(process)};
    }
  }
  return std::nullopt;
}

}  // namespace marlin
