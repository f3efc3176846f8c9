#pragma once

#include <filesystem>

namespace marlin {

// Where "default.cfp", "Logfile.txt" and ports/ live: the program file's directory, or the
// per-user directory $XDG_DATA_HOME/marlin/ (default ~/.local/share/marlin/) when the
// program's directory is not writable. The per-user directory is created when needed.
std::filesystem::path ResolveDataDir(const std::filesystem::path& programDir);

// The per-user data directory, created if it does not exist. Throws IoError.
std::filesystem::path UserDataDir();

// The directory of the running program file.
std::filesystem::path ProgramDir();

}  // namespace marlin
