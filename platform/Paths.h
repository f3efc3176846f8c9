#pragma once

#include <filesystem>
#include <vector>

namespace marlin {

// The running program file's full path. Throws IoError.
std::filesystem::path ProgramFile();

// The root of the user's application data: $XDG_DATA_HOME (absolute only) or
// ~/.local/share on POSIX, %APPDATA% on Windows. Throws IoError when there is none.
std::filesystem::path UserDataHome();

// Whether the user owns `dir` and may create files in it (on Windows, where ownership is a
// matter of access rights: whether a file can be created in it).
bool IsOwnWritableDir(const std::filesystem::path& dir);

// Where installed programs live: a program there keeps its data per user.
std::vector<std::filesystem::path> SystemPrefixes();

}  // namespace marlin
