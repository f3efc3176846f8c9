#pragma once

#include <filesystem>
#include <vector>

namespace marlin {

// The files Marlin keeps in its data directory.
inline constexpr const char* kSettingsFileName = "default.cfp";
inline constexpr const char* kLogFileName = "Logfile.txt";

// Where "default.cfp", "Logfile.txt" and ports/ live: the program file's directory for a
// copy in one of the user's own folders; the per-user directory (see UserDataDir) for a
// program installed for everyone, that is one whose directory the user does not own or may
// not write, or that lies under one of the system's prefixes (/usr). The per-user directory
// is created when needed. Throws IoError.
std::filesystem::path ResolveDataDir(const std::filesystem::path& programDir);
std::filesystem::path ResolveDataDir(const std::filesystem::path& programDir,
                                     const std::vector<std::filesystem::path>& systemPrefixes);

// The per-user data directory, $XDG_DATA_HOME/marlin/ (default ~/.local/share/marlin/) or
// %APPDATA%\marlin, created if it does not exist. Throws IoError.
std::filesystem::path UserDataDir();

// The directory of the running program file. Throws IoError.
std::filesystem::path ProgramDir();

// The ports/ folders searched for comN links: the data directory's first, then, when the data
// directory is the per-user one, the one beside the program, so that links set up there
// still count. `fallback` is empty when there is no second folder.
struct PortsDirs {
  std::filesystem::path first;
  std::filesystem::path fallback;
};
PortsDirs PortsDirsFor(const std::filesystem::path& dataDir,
                       const std::filesystem::path& programDir);

}  // namespace marlin
