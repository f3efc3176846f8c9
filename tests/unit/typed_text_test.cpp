/*
 * Checks the way from a text file to the bytes typed on the line, in its separate steps: reading
 * the file under a size limit, decoding its bytes to UTF-16, and turning UTF-16 into Windows-1252
 * bytes with CR as the line end. Content that is not to be typed comes back as a TypingRefusal in
 * the result, while a file that cannot be read throws IoError. Characters without a byte are
 * dropped and counted, and do not stop the rest.
 */
#include "transfer/TypedText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/IoError.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

TEST(TextToBytes, LineBreaksAndCharactersWithoutAByte) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string bytes;
    std::size_t skipped;
  };
  // The explicit length 3 keeps the NUL case whole; built from the bare literal, the string would
  // end after the a.
  const Case cases[] = {
      {"LF, CR LF and CR each become one CR", u"a\nb\r\nc\rd\n\ne", "a\rb\rc\rd\r\re", 0},
      {"CR LF split across nothing else", u"\r\n\r\n", "\r\r", 0},
      {"LF CR is two line ends", u"x\n\ry", "x\r\ry", 0},
      {"Latin-1 and Windows-1252 characters", u"\u00E4\u00DF \u20AC\u2026\u0178",
       "\xE4\xDF \x80\x85\x9F", 0},
      {"without a byte: skipped and counted", u"a\u03A9b\u4E2Dc", "abc", 2},
      {"a surrogate pair is one character", u"x\U0001F600y", "xy", 1},
      {"a lone surrogate is skipped", u"x\xD800y\xDC00", "xy", 2},
      {"NUL has no byte to type", std::u16string(u"a\0b", 3), "ab", 1},
      {"tab and other control characters are typed", u"\tA\x1B", "\tA\x1B", 0},
  };
  for (const Case& c : cases) {
    const TypedText typed = TextToBytes(c.text);
    EXPECT_EQ(typed.bytes, c.bytes) << c.name;
    EXPECT_EQ(typed.skipped, c.skipped) << c.name;
  }
}

TEST(DecodeTextFile, Utf8OrWindows1252AndNoNul) {
  struct Case {
    const char* name;
    std::string content;
    std::u16string text;  // empty with refused
    bool refused;
  };
  // One malformed sequence turns the entire content into Windows-1252: the cut E2 82 gives two
  // characters, U+00E2 and U+201A, and is not dropped.
  const Case cases[] = {
      {"UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC\n",
       u"Gr\u00FC\u00DFe \u20AC\n", false},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBFok", u"ok", false},
      {"not UTF-8: Windows-1252",
       "Gr\xFC\xDF"
       "e \x80",
       u"Gr\u00FC\u00DFe \u20AC", false},
      {"overlong UTF-8 is not UTF-8", "\xC0\xAF", u"\u00C0\u00AF", false},
      {"cut UTF-8 is not UTF-8", "a\xE2\x82", u"a\u00E2\u201A", false},
      {"NUL: refused", std::string("ab\0c", 4), u"", true},
  };
  for (const Case& c : cases) {
    const auto decoded = DecodeTextFile(c.content);
    // Has to be an ASSERT, since std::get below throws on the wrong alternative.
    ASSERT_EQ(std::holds_alternative<TypingRefusal>(decoded), c.refused) << c.name;
    if (!c.refused) {
      EXPECT_EQ(std::get<std::u16string>(decoded), c.text) << c.name;
    }
  }
}

TEST(ReadTextFile, RefusesLargeFilesAndReportsUnreadableOnes) {
  const test::TempDataDir dir;
  // The temporary stream closes at the end of its statement, so the content is on file before the
  // path is returned.
  const auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir.Path() / name, std::ios::binary) << content;
    return dir.Path() / name;
  };
  // One-byte characters, so the decoded size equals the file size and the limit itself is shown to
  // be allowed.
  const std::string limit(kTypedFileMax, 'x');
  EXPECT_EQ(std::get<std::u16string>(ReadTextFile(write("limit.txt", limit))).size(),
            kTypedFileMax);
  EXPECT_TRUE(std::holds_alternative<TypingRefusal>(ReadTextFile(write("big.txt", limit + "x"))));
  EXPECT_THROW(ReadTextFile(dir.Path() / "missing.txt"), IoError);
  // A directory exists but cannot be read as a file, and counts as an error like the missing one.
  EXPECT_THROW(ReadTextFile(dir.Path()), IoError);
}

}  // namespace
}  // namespace marlin
