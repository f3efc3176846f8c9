#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace marlin {

// The largest text file that is typed; larger ones are refused.
inline constexpr std::uintmax_t kTypedFileMax = 1'048'576;

// Text made ready to be typed: the bytes for the line, and how many characters had no byte.
struct TypedText {
  std::string bytes;
  std::size_t skipped = 0;
};

// Unicode to the target's Windows-1252 bytes. Each line break (LF, CR LF or CR) becomes one
// CR, the Enter key of the target. Characters without a byte, NUL among them, are skipped
// and counted; a pair of surrogates counts as one character.
TypedText TextToBytes(std::u16string_view text);

// A file's name as the target gets it. The file system spells names in UTF-8; their
// characters go out as Windows-1252 bytes, as typed text does, and a name that is not UTF-8
// keeps its bytes. A character without a byte becomes '?' and is counted in skipped; control
// characters keep their bytes, for the caller to refuse.
TypedText NameToBytes(std::string_view name);

// Why a file is not typed; the text is shown to the user (UTF-8).
struct TypingRefusal {
  std::string reason;
};

// The characters of a text file's content: UTF-8 when it is valid UTF-8 (a leading byte
// order mark dropped), otherwise the bytes as Windows-1252. A NUL byte marks a file that is
// not text, which is refused.
std::variant<std::u16string, TypingRefusal> DecodeTextFile(std::string_view content);

// Reads a file to be typed: refused when larger than kTypedFileMax or not text. Throws
// IoError when the file cannot be read.
std::variant<std::u16string, TypingRefusal> ReadTextFile(const std::filesystem::path& path);

}  // namespace marlin
