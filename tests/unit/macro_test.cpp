/*
 * Checks macro text on its way from the user's notation to the line. ParseMacro turns text with
 * backslash escapes into bytes or an error, the MacroFile functions store the texts of the
 * function keys as "Fn=text" lines, and a TerminalSession on a pseudo-terminal types the bytes to
 * the far end. The session tests share a fixture that starts the session first and then paces it
 * by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "persistence/MacroFile.h"
#include "session/TerminalSession.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Pty.h"
#include "tests/unit/SessionOnPty.h"
#include "transfer/MacroText.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using test::TempDataDir;
using test::WaitUntil;

TEST(ParseMacro, EveryEscapeAndCharacter) {
  // \x takes exactly two hex digits in either case, so "\x1BZ" is ESC and then a plain Z. The
  // expected value that begins with a NUL needs its explicit length of 3, or the string would end
  // before it.
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"RUN\\r", "RUN\r"},
      {u"\\n\\t\\e\\\\", "\n\t\x1B\\"},
      {u"\\x1BZ", "\x1BZ"},
      {u"\\x00\\xff\\xAb", std::string("\x00\xFF\xAB", 3)},
      {u"DIR\\r", "DIR\r"},
      {u"ä€", "\xE4\x80"},  // the target's Windows-1252 bytes
      {u"", ""},
      {u"\\\\r", "\\r"},  // an escaped backslash, then a plain r
  };
  for (const auto& c : cases) {
    const MacroBytes got = ParseMacro(c.text);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.bytes, c.bytes);
  }
}

// Positions count from 1 and point at the backslash: in "A\q" that is character 2. On an error the
// bytes stay empty, even where valid characters came first, so no half macro is handed on.
TEST(ParseMacro, RefusesWhatHasNoBytesAndSaysWhere) {
  const struct {
    std::u16string text;
    std::string error;
  } cases[] = {
      {u"AB\\", "\\ am Ende ohne Zeichen dahinter"},
      {u"A\\q", "Unbekanntes Zeichen nach \\ an Stelle 2"},
      {u"\\x1", "\\x braucht zwei Hexziffern an Stelle 1"},
      {u"\\xG0", "\\x braucht zwei Hexziffern an Stelle 1"},
      {u"ok→", "Zeichen ohne Byte an Stelle 3"},
  };
  for (const auto& c : cases) {
    const MacroBytes got = ParseMacro(c.text);
    EXPECT_EQ(got.error, c.error) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(got.bytes, "");
  }
}

// Index 0 is F1 and index 11 is F12; keys with an empty text get no line. Only the first '='
// separates key and text, so the text of F12 can hold one itself.
TEST(MacroFile, KeysRoundTripAndControlsAreWrittenAsEscapes) {
  MacroTexts texts;
  texts[0] = "RUN\\r";
  texts[4] = "A\rB";  // a line break pasted into the field
  texts[11] = "ä=\\x1BZ";
  EXPECT_EQ(MacroFileText(texts), "F1=RUN\\r\r\nF5=A\\x0DB\r\nF12=ä=\\x1BZ\r\n");

  const TempDataDir dir;
  const auto path = dir.Path() / kMacroFileName;
  WriteMacroFile(texts, path);
  const MacroTexts back = ReadMacroFile(path);
  EXPECT_EQ(back[0], texts[0]);
  // The raw CR comes back as the four characters \x0D, because a real one would end the line in
  // the file. The text has changed, but it still parses to the same bytes.
  EXPECT_EQ(back[4], "A\\x0DB");
  EXPECT_EQ(ParseMacro(u"A\\x0DB").bytes, "A\rB");
  EXPECT_EQ(back[11], texts[11]);
  EXPECT_EQ(back[1], "");
}

// Lower-case, out-of-range and indented keys are skipped without spoiling the lines after them,
// and both LF and CR LF end a line.
TEST(MacroFile, LenientReader) {
  const MacroTexts texts =
      ParseMacroFile("F2=one\nf3=lower\nF13=none\n F4=indented\nF2=two\r\nF10=ten\r\nF1=");
  EXPECT_EQ(texts[1], "two");  // the last line of a key counts
  EXPECT_EQ(texts[9], "ten");  // F10 is not F1 followed by 0
  EXPECT_EQ(texts[0], "");
  EXPECT_EQ(texts[2], "");
  EXPECT_EQ(texts[3], "");
  EXPECT_EQ(ReadMacroFile(TempDataDir().Path() / "missing.cfp"), MacroTexts{});
}

// A session on a pseudo-terminal whose far end never echoes, on a clock the test moves.
class MacroSession : public test::SessionOnPty {
 protected:
  MacroSession() { Start(); }
  void TypeAll() {
    while (session->TransferRunning()) PaceOnce();
  }
};

TEST_F(MacroSession, AMacroIsTypedWhole) {
  session->Macro(ParseMacro(u"RUN\\r\\x1BZ").bytes);
  EXPECT_TRUE(session->CurrentTyping().Running());
  TypeAll();
  std::string got;
  // The bytes may arrive in several pieces, so they are collected until all six (R, U, N, CR, ESC,
  // Z) are there.
  ASSERT_TRUE(WaitUntil([&] {
    got += line->ReceiveAtTarget(1, 10ms);
    return got.size() >= 6;
  }));
  EXPECT_EQ(got, "RUN\r\x1BZ");
  EXPECT_EQ(events.LastStatus(), "Getippt: 6 Zeichen");
}

TEST_F(MacroSession, AMacroDuringAnUploadIsRefusedLikeAKey) {
  const auto file = data.Path() / "u.bin";
  test::WriteText(file, std::string(16384, 'U'));
  session->SendFile(file);
  ASSERT_TRUE(session->TransferRunning());
  session->Macro("MACRO");
  EXPECT_EQ(events.LastStatus(), "Taste verworfen: Esc bricht die Übertragung ab");
  EXPECT_FALSE(session->CurrentTyping().Running());
  // Once the line that ends the cancelled upload has arrived, anything typed before Esc would have
  // arrived too, so the search for MACRO below is conclusive.
  session->Key("\x1b");
  std::string sent;
  ASSERT_TRUE(WaitUntil([&] {
    sent += line->ReceiveAtTarget(1, 10ms);
    return sent.find("} 0D01\r") != std::string::npos;
  }));
  EXPECT_EQ(sent.find("MACRO"), std::string::npos);
}

TEST_F(MacroSession, AMacroOnAClosedPortIsRefusedLikeAKey) {
  session->ChangePort(7, 9600);
  session->Macro("DIR\r");
  EXPECT_EQ(events.LastStatus(), "Taste verworfen: COM 7 ist nicht offen");
  EXPECT_FALSE(session->TransferRunning());
}

}  // namespace
}  // namespace marlin
