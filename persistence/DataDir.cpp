#include "persistence/DataDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "persistence/FileError.h"

namespace marlin {
namespace {

constexpr const char* kAppDirName = "marlin";

// $XDG_DATA_HOME when set to an absolute path (relative ones are to be ignored), else
// ~/.local/share, with the home directory from HOME or, without it, the password database.
std::filesystem::path UserDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
      throw IoError("cannot find the home directory for the per-user data directory");
    }
    home = entry->pw_dir;
  }
  return std::filesystem::path(home) / ".local" / "share";
}

// Files are created in the directory, so it must be writable and searchable.
bool IsWritableDir(const std::filesystem::path& dir) {
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::filesystem::path UserDataDir() {
  const std::filesystem::path dir = UserDataHome() / kAppDirName;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw FileError("cannot create data directory", dir, error.value());
  return dir;
}

std::filesystem::path ResolveDataDir(const std::filesystem::path& programDir) {
  return IsWritableDir(programDir) ? programDir : UserDataDir();
}

std::filesystem::path ProgramDir() {
  const std::filesystem::path self = "/proc/self/exe";
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink(self, error);
  if (error) throw FileError("cannot find the program file through", self, error.value());
  return program.parent_path();
}

}  // namespace marlin
