#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marlin {

// The function keys that can carry a text: F1 to F12.
inline constexpr std::size_t kMacroKeys = 12;

// A function key's text as the user writes it, read into the bytes it sends: characters as
// their Windows-1252 bytes, and the escapes \r \n \t \e \xHH \\ as the bytes they name.
// `error` is empty when the text is good; otherwise it says, in German, what is wrong and
// where, and `bytes` is empty.
struct MacroBytes {
  std::string bytes;
  std::string error;
};

MacroBytes ParseMacro(std::u16string_view text);

}  // namespace marlin
