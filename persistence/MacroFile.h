#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace marlin {

inline constexpr const char* kMacroFileName = "tasten.cfp";
inline constexpr std::size_t kFunctionKeys = 12;

// The texts of F1 to F12 as the user wrote them (UTF-8, escapes unread); empty: the key
// sends nothing.
using MacroTexts = std::array<std::string, kFunctionKeys>;

// "tasten.cfp", beside "default.cfp": one line "Fn=TEXT" per key that has a text, ending in
// CR LF. The reader takes LF and CR LF alike, ignores lines it does not know, and lets the
// last line of a key count. A missing file holds no texts. Throws IoError.
MacroTexts ReadMacroFile(const std::filesystem::path& path);
// Replaces the file atomically. A control character in a text (a pasted line break) is
// written as its \xHH escape, which reads back as the same byte. Throws IoError.
void WriteMacroFile(const MacroTexts& texts, const std::filesystem::path& path);

// The file's content; what WriteMacroFile writes.
std::string MacroFileText(const MacroTexts& texts);
MacroTexts ParseMacroFile(std::string_view content);

}  // namespace marlin
