// Makes a file name of arbitrary bytes as a receiver does with a sent one, and checks the
// rules a stored name must keep whatever was sent: a plain name (no separator), no control
// or bidirectional character, valid UTF-8, no trailing dot or blank, and room under the
// system's 255 bytes for "(n)" and the temporary suffix. The name shown keeps the same
// characters out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/YmodemHeader.h"

namespace {

constexpr std::size_t kSystemLimit = 255;
// The longest forms a stored name takes on the way: a taken name's "(n)", and the
// temporary file's ".part.PID.N".
constexpr std::string_view kLongestNumber = "(4294967295)";
constexpr std::string_view kLongestStaging = ".part.4294967295.4294967295";

// The code points of valid UTF-8 text; aborts on anything else.
template <typename Visit>
void EachCodePoint(std::string_view text, Visit visit) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || at + length > text.size()) std::abort();
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto follow = static_cast<std::uint8_t>(text[at + i]);
      if ((follow & 0xC0) != 0x80) std::abort();
      code = (code << 6) | (follow & 0x3F);
    }
    const std::uint32_t least = length == 1   ? 0
                                : length == 2 ? 0x80
                                : length == 3 ? 0x800
                                              : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) std::abort();
    visit(code);
    at += length;
  }
}

void CheckCharacters(std::string_view text, bool separatorsAllowed) {
  EachCodePoint(text, [&](std::uint32_t code) {
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    const bool bidi = code == 0x061C || code == 0x200E || code == 0x200F ||
                      (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    const bool separator = code == '/' || code == '\\';
    if (control || bidi || (separator && !separatorsAllowed)) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sent(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> name = marlin::xmodem::SafeFileName(sent);
  if (name) {
    if (name->empty() || name->size() > marlin::xmodem::kMaxSafeNameBytes) std::abort();
    if (name->size() + kLongestNumber.size() + kLongestStaging.size() > kSystemLimit) std::abort();
    if (name->back() == '.' || name->back() == ' ') std::abort();
    if (*name == "." || *name == "..") std::abort();
    CheckCharacters(*name, false);
  }
  const std::string shown = marlin::xmodem::ShownFileName(sent);
  if (shown.size() > marlin::xmodem::kMaxSafeNameBytes) std::abort();
  CheckCharacters(shown, true);
  return 0;
}
