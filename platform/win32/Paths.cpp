#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/FileError.h"
#include "platform/Paths.h"

namespace marlin {
namespace {

constexpr DWORD kFirstPathLength = MAX_PATH;
constexpr DWORD kLongestPath = 32768;  // the system's limit for a path with the \\?\ prefix

// An absolute directory from the environment, or nothing.
std::filesystem::path DirectoryFromEnvironment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr) return {};
  std::filesystem::path dir = value;
  return dir.is_absolute() ? dir : std::filesystem::path();
}

}  // namespace

std::filesystem::path ProgramFile() {
  std::wstring buffer(kFirstPathLength, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      throw FileError("Programmdatei nicht gefunden", {},
                      std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    // A cut name fills the buffer completely.
    if (length < buffer.size() || buffer.size() >= kLongestPath) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path UserDataHome() {
  std::filesystem::path appData = DirectoryFromEnvironment(L"APPDATA");
  if (appData.empty()) throw IoError("Kein Datenverzeichnis: %APPDATA% ist nicht gesetzt");
  return appData;
}

// Access lists decide who may create files, so the directory is asked by creating one; the
// file disappears when its handle is closed.
bool IsOwnWritableDir(const std::filesystem::path& dir) {
  const std::filesystem::path probe =
      dir / (L"marlin-probe-" + std::to_wstring(::GetCurrentProcessId()));
  const HANDLE handle =
      ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

std::vector<std::filesystem::path> SystemPrefixes() {
  std::vector<std::filesystem::path> prefixes;
  for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
    std::filesystem::path dir = DirectoryFromEnvironment(name);
    if (!dir.empty()) prefixes.push_back(std::move(dir));
  }
  return prefixes;
}

}  // namespace marlin
