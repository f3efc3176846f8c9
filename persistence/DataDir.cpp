/*
 * Chooses the data directory from where the program lies, and from that the folders searched for
 * ports. Prefixes are compared as text, while ownership and creation go to the disk.
 */
#include "persistence/DataDir.h"

#include <algorithm>
#include <system_error>

#include "platform/FileError.h"
#include "platform/Paths.h"

namespace marlin {
namespace {

constexpr const char* kAppDirName = "marlin";
constexpr const char* kPortsDirName = "ports";

// By whole components, so that /usr does not contain /usrlocal.
bool LiesUnder(const std::filesystem::path& dir, const std::filesystem::path& prefix) {
  // Normalising works on the text alone: "/usr/./bin" becomes "/usr/bin", but symbolic links are
  // not resolved.
  const std::filesystem::path plainDir = dir.lexically_normal();
  const std::filesystem::path plainPrefix = prefix.lexically_normal();
  auto prefixEnd = plainPrefix.end();
  // A trailing separator leaves an empty last component.
  if (!plainPrefix.empty() && std::prev(prefixEnd)->empty()) --prefixEnd;
  // The prefix contains the directory when the comparison uses up all its components: /usr/bin
  // passes /usr, while /usrlocal differs at the second component.
  return std::mismatch(plainPrefix.begin(), prefixEnd, plainDir.begin(), plainDir.end()).first ==
         prefixEnd;
}

}  // namespace

std::filesystem::path UserDataDir() {
  const std::filesystem::path dir = UserDataHome() / kAppDirName;
  std::error_code error;
  // A directory that already exists is no error here.
  std::filesystem::create_directories(dir, error);
  if (error) throw FileError("Fehler beim Anlegen des Datenverzeichnisses", dir, error);
  return dir;
}

std::filesystem::path ResolveDataDir(const std::filesystem::path& programDir,
                                     const std::vector<std::filesystem::path>& systemPrefixes) {
  const bool installed = std::any_of(
      systemPrefixes.begin(), systemPrefixes.end(),
      [&programDir](const std::filesystem::path& prefix) { return LiesUnder(programDir, prefix); });
  // UserDataDir runs only in the last branch, so a program in the user's own folder leaves no
  // per-user directory behind.
  return !installed && IsOwnWritableDir(programDir) ? programDir : UserDataDir();
}

std::filesystem::path ResolveDataDir(const std::filesystem::path& programDir) {
  return ResolveDataDir(programDir, SystemPrefixes());
}

std::filesystem::path ProgramDir() {
  return ProgramFile().parent_path();
}

PortsDirs PortsDirsFor(const std::filesystem::path& dataDir,
                       const std::filesystem::path& programDir) {
  PortsDirs dirs{dataDir / kPortsDirName, {}};
  // Equal directories leave the fallback empty, so the same folder is not listed twice.
  if (!programDir.empty() && programDir != dataDir) dirs.fallback = programDir / kPortsDirName;
  return dirs;
}

}  // namespace marlin
