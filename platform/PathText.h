#pragma once

#include <filesystem>
#include <string>

namespace marlin {

// A path as UTF-8 bytes, for messages and for the name an upload types. On Windows a path is
// UTF-16 and its narrow form would be the ANSI code page, which has no room for most names.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace marlin
