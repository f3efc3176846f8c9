/*
 * Creates the pseudo-terminal and publishes its slave path under a stable link name. Pty must be
 * built first, because PortLink needs the path it finds; failed system calls surface as
 * exceptions.
 */
#include "tools/target-sim/Pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <system_error>

namespace marlin::sim {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&settings);
  // CLOCAL ignores modem control lines, which a pty lacks, and CREAD enables receiving.
  settings.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
}

// A link this program may replace: one an earlier simulator left, pointing into the pty
// directory, or one whose target is gone.
bool IsStaleLink(const fs::path& link) {
  // Throws if `link` is not a symbolic link, so the caller checks that first.
  const fs::path target = fs::read_symlink(link);
  if (target.string().starts_with("/dev/pts/")) return true;
  std::error_code error;
  // An error while looking counts as not stale, so a link in doubt is kept.
  return !fs::exists(link, error) && !error;
}

}  // namespace

Pty::Pty() {
  master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!master_.Valid()) ThrowErrno("posix_openpt");
  // The slave cannot be opened until unlockpt has run, so these calls come before the open below.
  if (::grantpt(master_.Get()) != 0) ThrowErrno("grantpt");
  if (::unlockpt(master_.Get()) != 0) ThrowErrno("unlockpt");
  std::array<char, 128> name{};
  if (const int error = ::ptsname_r(master_.Get(), name.data(), name.size()); error != 0) {
    throw std::system_error(error, std::generic_category(), "ptsname_r");
  }
  slavePath_ = name.data();
  slave_ = UniqueFd(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave_.Valid()) ThrowErrno("open " + slavePath_.string());
  MakeRaw(slave_.Get());
}

PortLink::PortLink(fs::path link, fs::path target)
    : link_(std::move(link)), target_(std::move(target)) {
  fs::create_directories(link_.parent_path());
  // Looks at the link itself, not its target, so a dangling link still counts as present.
  const fs::file_status status = fs::symlink_status(link_);
  if (fs::exists(status)) {
    if (!fs::is_symlink(status) || !IsStaleLink(link_)) {
      throw std::system_error(std::make_error_code(std::errc::file_exists),
                              link_.string() + " is in use; not replacing it");
    }
  }
  // Made beside the link and renamed over it, so the port never names a missing device.
  fs::path fresh = link_;
  fresh += ".new";
  // Clears a leftover from an interrupted run, since create_symlink fails on an existing name.
  fs::remove(fresh);
  fs::create_symlink(target_, fresh);
  fs::rename(fresh, link_);
}

PortLink::~PortLink() {
  std::error_code error;
  // A failed read yields an empty path, which differs from the target, so a link that is already
  // gone ends here quietly.
  if (fs::read_symlink(link_, error) != target_) return;
  if (!fs::remove(link_, error) && error) {
    std::cerr << "marlin-target-sim: cannot remove " << link_ << ": " << error.message() << '\n';
  }
}

}  // namespace marlin::sim
