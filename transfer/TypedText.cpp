/*
 * Converts the text of files and names, read as Unicode, to the target's Windows-1252 bytes.
 * ReadTextFile loads a file and gives its content to DecodeTextFile, which returns UTF-16 text or
 * a refusal; TextToBytes makes such text into bytes to type. NameToBytes takes a file name through
 * the same character table, but replaces what TextToBytes would skip. Content that is unsuitable
 * comes back as a TypingRefusal, while a failed read is thrown as FileError.
 */
#include "transfer/TypedText.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/FileError.h"
#include "terminal/Charset.h"

namespace marlin {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';
constexpr char kCarriageReturn = '\r';
constexpr char16_t kByteOrderMark = u'\uFEFF';
constexpr char kNoByte = '?';
const char* const kCannotRead = "Fehler beim Lesen von";

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out += static_cast<char16_t>(code);
  } else {
    // U+1F600 leaves 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give
    // 0xDE00.
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u16string> DecodeUtf8(std::string_view in) {
  std::u16string out;
  // Enough for any input, since a character never takes more UTF-16 units than UTF-8 bytes.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    // The lead byte: how many continuation bytes follow, its payload bits, and the
    // smallest code point that needs that length.
    struct Form {
      int extra;
      char32_t code;
      char32_t lowest;
    };
    Form form{};
    if (lead < 0x80) {
      form = {0, lead, 0};
    } else if ((lead & 0xE0) == 0xC0) {
      form = {1, lead & 0x1Fu, 0x80};
    } else if ((lead & 0xF0) == 0xE0) {
      form = {2, lead & 0x0Fu, 0x800};
    } else if ((lead & 0xF8) == 0xF0) {
      form = {3, lead & 0x07u, 0x10000};
    } else {
      // A continuation byte where a lead byte belongs, or a byte from 0xF8 up.
      return std::nullopt;
    }
    const int extra = form.extra;
    char32_t code = form.code;
    const char32_t lowest = form.lowest;
    // What is left includes the lead byte, so a form with 2 extra bytes needs at least 3. This
    // keeps the loop below inside the input.
    if (in.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
      code = (code << 6) | (next & 0x3F);
    }
    // The bytes C0 AF give 0x2F, which is below 0x80 and so an overlong form.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    AppendUtf16(out, code);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::u16string DecodeWindows1252(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (char c : in) out += GlyphOfByte(static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

TypedText TextToBytes(std::u16string_view text) {
  TypedText typed;
  typed.bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == kCr || c == kLf) {
      // Passes over the LF of a CR LF, so that the pair gives one CR; LF CR still gives two.
      if (c == kCr && i + 1 < text.size() && text[i + 1] == kLf) ++i;
      typed.bytes += kCarriageReturn;
    } else if (IsHighSurrogate(c)) {
      // A surrogate without its partner is counted as one character as well.
      if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
      ++typed.skipped;
    } else if (const auto byte = ByteOfGlyph(c); byte && *byte != 0) {
      typed.bytes += static_cast<char>(*byte);
    } else {
      ++typed.skipped;
    }
  }
  return typed;
}

TypedText NameToBytes(std::string_view name) {
  const std::optional<std::u16string> text = DecodeUtf8(name);
  if (!text) return {std::string(name), 0};
  TypedText typed;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char16_t c = (*text)[i];
    // Steps over the low half while c keeps the high one, so a pair is looked up once and gives a
    // single '?'.
    if (IsHighSurrogate(c) && i + 1 < text->size() && IsLowSurrogate((*text)[i + 1])) ++i;
    if (const auto byte = ByteOfGlyph(c)) {
      typed.bytes += static_cast<char>(*byte);
    } else {
      typed.bytes += kNoByte;
      ++typed.skipped;
    }
  }
  return typed;
}

std::variant<std::u16string, TypingRefusal> DecodeTextFile(std::string_view content) {
  // Has to come first, since NUL is valid UTF-8 and would be decoded like any other character.
  if (content.find('\0') != std::string_view::npos) {
    return TypingRefusal{"Die Datei enthält NUL-Bytes und ist keine Textdatei."};
  }
  if (std::optional<std::u16string> text = DecodeUtf8(content)) {
    // The three bytes of a UTF-8 byte order mark have become one UTF-16 unit by now.
    if (!text->empty() && text->front() == kByteOrderMark) text->erase(0, 1);
    return std::move(*text);
  }
  return DecodeWindows1252(content);
}

std::variant<std::u16string, TypingRefusal> ReadTextFile(const std::filesystem::path& path) {
  // The size of anything but a regular file (a directory, a FIFO) is an error here, so the
  // read below cannot block.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw FileError(kCannotRead, path, error.value());
  // Checked before the buffer is allocated; a file of exactly kTypedFileMax bytes is still read.
  if (size > kTypedFileMax) {
    return TypingRefusal{"Die Datei ist größer als 1 MiB und wird nicht getippt."};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(kCannotRead, path, errno);
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // Fewer bytes than measured means that the file shrank or the read failed, and a partial text is
  // not returned. A plain early end does not set bad(), so EIO is reported for it.
  if (in.gcount() != static_cast<std::streamsize>(content.size())) {
    throw FileError(kCannotRead, path, in.bad() ? errno : EIO);
  }
  return DecodeTextFile(content);
}

}  // namespace marlin
