#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/FileError.h"
#include "platform/Paths.h"

namespace marlin {

std::filesystem::path ProgramFile() {
  const std::filesystem::path self = "/proc/self/exe";
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink(self, error);
  if (error) throw FileError("Programmdatei nicht gefunden über", self, error.value());
  return program;
}

// Relative values of XDG_DATA_HOME are to be ignored; without HOME the password database
// names the home directory.
std::filesystem::path UserDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
      throw IoError("Kein Home-Verzeichnis für das Datenverzeichnis gefunden");
    }
    home = entry->pw_dir;
  }
  return std::filesystem::path(home) / ".local" / "share";
}

// Files are created in the directory, so it must be writable and searchable.
bool IsOwnWritableDir(const std::filesystem::path& dir) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  return status.st_uid == ::geteuid() &&
         ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::vector<std::filesystem::path> SystemPrefixes() {
  return {"/usr"};
}

}  // namespace marlin
