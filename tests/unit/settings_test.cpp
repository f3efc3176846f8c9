/*
 * Checks how a settings record is read from, clamped for and written to a text file of keyed
 * lines. Most tests build a record of known defaults, run the read or write on a file in their own
 * temporary directory, then compare the whole record or the exact bytes. Reading changes just what
 * the file usefully supplies, so the record must be filled with defaults first. Writing is judged
 * by its text and also by what happens to the file around it: mode, owner, links, leftovers, and
 * the old content after a failure. Tests that need POSIX limits, ownership or symbolic links are
 * left out on Windows.
 */
#include "persistence/Settings.h"

#include <gtest/gtest.h>
#include <ostream>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "platform/Files.h"
#include "platform/IoError.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

using test::ReadText;
using test::WriteText;

// The record as start-up leaves it before reading: the defaults and the designed window.
TSettings Defaults() {
  // The history fields are not set here and keep the values TSettings gives itself; the expected
  // text in WritesNineFixedLines shows 10000 rows.
  TSettings s;
  s.Baud = 9600;
  s.ComNumber = 1;
  s.Left = 100;
  s.Top = 50;
  s.Height = 500;
  s.Width = 700;
  s.FontName = "default";
  s.FontHeight = 16;
  return s;
}

// The smallest window that is still accepted: a height of 0 passes, but a width of 0 would make
// the reader drop the four bounds together.
const std::string kBoundLines = "SCRNPL  0\r\nSCRNPT  1\r\nSCRNPH  0\r\nSCRNPW  1\r\n";

// One reading case: the raw bytes of the file and how the result differs from Defaults(). A null
// change means the file must leave the record as it was.
struct ReadCase {
  const char* name;
  std::string file;
  std::function<void(TSettings&)> change;  // applied to Defaults() for the expected record
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in reports instead
// of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReadTest, ReadsLeniently) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  WriteText(path, GetParam().file);
  TSettings expected = Defaults();
  // Calling an empty std::function throws std::bad_function_call, so cases with nullptr skip the
  // step.
  if (GetParam().change) GetParam().change(expected);

  // Starts from the same defaults as the expected record, because a key that is absent or rejected
  // leaves its field untouched. The read still returns true then, even for an empty file.
  TSettings settings = Defaults();
  EXPECT_TRUE(ReadSettings(settings, path));
  EXPECT_EQ(settings, expected);
}

const std::string k300 = std::string(300, 'N');

// Keys count only in capitals, at the start of the line and followed by a blank. The four window
// bounds are taken together or not at all, so a missing height or a width of 0 keeps the default
// window. Overflow differs by key: 2147483648 gives 0 for BAUD, while 99999999999 for VERLAUF
// gives 2147483647. VERLAUF is also strict about its text: "12 Zeilen" is not read as 12 but put
// into HistoryRowsUnread, and the row count keeps its default. A font name is cut after 255 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsReadTest,
    testing::Values(
        ReadCase{"EmptyFile", "", nullptr},
        ReadCase{"ComWithoutDigits", "COM     x\r\n", [](TSettings& s) { s.ComNumber = 0; }},
        ReadCase{"LowerCaseKey", "baud    19200\r\n", nullptr},
        ReadCase{"KeyWithoutBlank", "BAUD19200\r\n", nullptr},
        ReadCase{"BlankBeforeKey", " BAUD    19200\r\n", nullptr},
        ReadCase{"OneBlankNoLineEnd", "BAUD 19200", [](TSettings& s) { s.Baud = 19200; }},
        ReadCase{"DigitsAnywhereInLine", "COM     1 x 2\r\nFHOEHE  30\r\n",
                 [](TSettings& s) {
                   // The digits 1 and 2 are joined across the blanks and the x, giving 12.
                   s.ComNumber = 12;
                   s.FontHeight = 30;
                 }},
        // Whatever the file holds, the window gets bounds and a height it can use.
        ReadCase{"FontHeightRaisedToTheLowest", "FHOEHE  0\r\n",
                 [](TSettings& s) { s.FontHeight = kLowestFontHeight; }},
        ReadCase{"ExtremesClamped",
                 "SCRNPL  -2147483647\r\nSCRNPT  2147483647\r\nSCRNPH  2147483647\r\n"
                 "SCRNPW  2147483647\r\nFHOEHE  2147483647\r\nBAUD    2147483647\r\n"
                 "COM     2147483647\r\n",
                 [](TSettings& s) {
                   // The sign survives clamping for the left edge. Speed and port have no upper
                   // bound besides the integer itself, so 2147483647 stays as written.
                   s.Left = -kFarthestCoordinate;
                   s.Top = kFarthestCoordinate;
                   s.Height = kFarthestCoordinate;
                   s.Width = kFarthestCoordinate;
                   s.FontHeight = kHighestFontHeight;
                   s.Baud = 2147483647;
                   s.ComNumber = 2147483647;
                 }},
        ReadCase{"SmallestBoundsTaken", kBoundLines,
                 [](TSettings& s) {
                   s.Left = 0;
                   s.Top = 1;
                   s.Height = 0;
                   s.Width = 1;
                 }},
        ReadCase{"TopZeroTaken", "SCRNPL  0\r\nSCRNPT  0\r\nSCRNPH  0\r\nSCRNPW  1\r\n",
                 [](TSettings& s) {
                   s.Left = 0;
                   s.Top = 0;
                   s.Height = 0;
                   s.Width = 1;
                 }},
        ReadCase{"WidthZeroBlocksAll", "SCRNPL  5\r\nSCRNPT  5\r\nSCRNPH  5\r\nSCRNPW  0\r\n",
                 nullptr},
        ReadCase{"MissingHeightBlocksAll", "SCRNPL  1\r\nSCRNPT  2\r\nSCRNPW  4\r\n", nullptr},
        ReadCase{"PositionsSigned", "SCRNPL  -1200\r\nSCRNPT  -8\r\nSCRNPH  3\r\nSCRNPW  4\r\n",
                 [](TSettings& s) {
                   // Left and top may be negative, as for a window on a screen to the left of or
                   // above the main one.
                   s.Left = -1200;
                   s.Top = -8;
                   s.Height = 3;
                   s.Width = 4;
                 }},
        ReadCase{"MinusOnlyBeforeDigits",
                 "SCRNPL  - 8\r\nSCRNPT  2-\r\nSCRNPH  -3\r\nSCRNPW  4\r\n",
                 [](TSettings& s) {
                   // A minus counts only directly before the digits: "- 8" gives 8 and "2-" gives
                   // 2. Height takes no sign at all, so "-3" gives 3.
                   s.Left = 8;
                   s.Top = 2;
                   s.Height = 3;
                   s.Width = 4;
                 }},
        ReadCase{"LargestNumber", "BAUD    2147483647\r\n",
                 [](TSettings& s) { s.Baud = 2147483647; }},
        ReadCase{"NumberTooLarge", "BAUD    2147483648\r\n", [](TSettings& s) { s.Baud = 0; }},
        ReadCase{"FontName", "FNAME   Lucida Console\r\n",
                 [](TSettings& s) { s.FontName = "Lucida Console"; }},
        ReadCase{"FontKeyAloneGivesBlank", "FNAME   \r\n", [](TSettings& s) { s.FontName = " "; }},
        ReadCase{"FontKeyOneBlankGivesBlank", "FNAME \r\n", [](TSettings& s) { s.FontName = " "; }},
        ReadCase{"FontTrailingBlanksKept", "FNAME   Courier  \r\n",
                 [](TSettings& s) { s.FontName = "Courier  "; }},
        ReadCase{"FontTabAndHighBytesKept", "FNAME   \tF\xE4\xFF\r\n",
                 [](TSettings& s) { s.FontName = "\tF\xE4\xFF"; }},
        ReadCase{"FontNameCut", "FNAME   " + k300 + "\r\n",
                 [](TSettings& s) { s.FontName = std::string(255, 'N'); }},
        ReadCase{"LastDuplicateWins", "BAUD    1200\r\nBAUD    4800\r\n",
                 [](TSettings& s) { s.Baud = 4800; }},
        ReadCase{"EndOfFileByte",
                 "BAUD    1200\r\nCOM     3\x1A"
                 "7\r\nFHOEHE  20\r\n",
                 [](TSettings& s) {
                   // The byte 0x1A ends the file: COM reads 3 and not 37, and the FHOEHE line
                   // behind it is not reached, so the font height stays 16. The literal is split
                   // before the 7 because "\x1A7" would be read as one escape.
                   s.Baud = 1200;
                   s.ComNumber = 3;
                 }},
        ReadCase{"LfLineEnds", "BAUD    1200\nCOM     3\nFNAME   X\n",
                 [](TSettings& s) {
                   s.Baud = 1200;
                   s.ComNumber = 3;
                   s.FontName = "X";
                 }},
        ReadCase{"CrLineEnds", "BAUD    1200\rCOM     3\rFNAME   X\r",
                 [](TSettings& s) {
                   // A lone carriage return ends a line too; otherwise the three keys would run
                   // together into one BAUD line.
                   s.Baud = 1200;
                   s.ComNumber = 3;
                   s.FontName = "X";
                 }},
        ReadCase{"HistoryOff", "VERLAUF 0\r\n", [](TSettings& s) { s.HistoryRows = 0; }},
        ReadCase{"HistoryOneRow", "VERLAUF 1\r\n", [](TSettings& s) { s.HistoryRows = 1; }},
        ReadCase{"HistoryHugeReadAsWritten", "VERLAUF 5000000\r\n",
                 [](TSettings& s) { s.HistoryRows = 5000000; }},
        ReadCase{"HistoryKeyWithoutBlank", "VERLAUF0\r\n", nullptr},
        ReadCase{"HistoryBlanksAroundTheNumber", "VERLAUF   250  \r\n",
                 [](TSettings& s) { s.HistoryRows = 250; }},
        ReadCase{"HistoryBeyondAnIntIsTheLargest", "VERLAUF 99999999999\r\n",
                 [](TSettings& s) { s.HistoryRows = 2147483647; }},
        ReadCase{"HistoryWordKeepsTheDefault", "VERLAUF abc\r\n",
                 [](TSettings& s) { s.HistoryRowsUnread = "abc"; }},
        ReadCase{"HistoryNegativeKeepsTheDefault", "VERLAUF -5\r\n",
                 [](TSettings& s) { s.HistoryRowsUnread = "-5"; }},
        ReadCase{"HistoryNumberWithWordKeepsTheDefault", "VERLAUF 12 Zeilen\r\n",
                 [](TSettings& s) { s.HistoryRowsUnread = "12 Zeilen"; }},
        ReadCase{"HistoryEmptyKeepsTheDefault", "VERLAUF \r\n",
                 [](TSettings& s) { s.HistoryRowsUnread = ""; }},
        ReadCase{"OlderFileKeepsHistoryDefault",
                 "BAUD    9600\r\nCOM     1\r\nFNAME   default\r\nFHOEHE  16\r\n", nullptr},
        ReadCase{"UnknownAndBlankLinesIgnored", "\r\n\r\nXYZ 5\r\n\n\rFHOEHE  12",
                 [](TSettings& s) { s.FontHeight = 12; }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(SettingsRanges, EveryValueIsTakenToTheNearestEndOfItsRange) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Each row gives a record and what clamping must make of it, in the order speed, port, left,
  // top, height, width, font name, font height. Speed and port pass unchanged, even at -1. Left
  // and top are limited on both sides, while height and width stop at 0 from below. A font height
  // of 7 is raised to the lowest one, and 24 stays.
  const struct {
    TSettings given;
    TSettings usable;
  } cases[] = {
      {{9600, 1, 100, 50, 500, 700, "x", 16}, {9600, 1, 100, 50, 500, 700, "x", 16}},
      {{0, 0, kMin, kMin, kMin, kMin, "", kMin},
       {0, 0, -kFarthestCoordinate, -kFarthestCoordinate, 0, 0, "", kLowestFontHeight}},
      {{kMax, kMax, kMax, kMax, kMax, kMax, "", kMax},
       {kMax, kMax, kFarthestCoordinate, kFarthestCoordinate, kFarthestCoordinate,
        kFarthestCoordinate, "", kHighestFontHeight}},
      {{-1, -1, -1280, -8, 0, 1, "", 7}, {-1, -1, -1280, -8, 0, 1, "", kLowestFontHeight}},
      {{0, 0, 0, 0, 0, 0, "", 24}, {0, 0, 0, 0, 0, 0, "", 24}},
  };
  for (const auto& c : cases) {
    TSettings settings = c.given;
    ClampToUsableRanges(settings);
    EXPECT_EQ(settings, c.usable);
  }
}

// Non-digits are skipped and the sign is lost, so "9k6" gives 96 and "-8" gives 8. A 7 in place
// 255 still counts, but in place 256 it does not. A number too large for the result gives 0.
TEST(SettingsDigitsValue, ReadsEveryDigitInOrder) {
  EXPECT_EQ(DigitsValue("BAUD    19200"), 19200);
  EXPECT_EQ(DigitsValue("COM 12"), 12);
  EXPECT_EQ(DigitsValue("9k6"), 96);
  EXPECT_EQ(DigitsValue("-8"), 8);
  EXPECT_EQ(DigitsValue("no digits"), 0);
  EXPECT_EQ(DigitsValue(std::string(254, '0') + "7"), 7);
  EXPECT_EQ(DigitsValue(std::string(255, '0') + "7"), 0);
  EXPECT_EQ(DigitsValue("99999999999999999999"), 0);
}

// The rest begins at the ninth character, behind the padded key. A shorter line yields its last
// character instead, so "FNAME" gives "E" and the padded key alone gives one blank. An empty line
// has no last character and gives an empty text.
TEST(SettingsRestOfLine, NeverPassesTheLastCharacter) {
  EXPECT_EQ(RestOfLine("FNAME   Courier  "), "Courier  ");
  EXPECT_EQ(RestOfLine("FNAME   "), " ");
  EXPECT_EQ(RestOfLine("FNAME"), "E");
  EXPECT_EQ(RestOfLine("X"), "X");
  EXPECT_EQ(RestOfLine(""), "");
}

// Compares the full text, since the order of the lines, the padding of keys to eight columns and
// the CRLF ends are part of the format. The ninth column is where RestOfLine starts, so changed
// padding would damage font names on reading.
TEST(SettingsWrite, WritesNineFixedLines) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  ASSERT_TRUE(WriteSettings(Defaults(), path));
  EXPECT_EQ(ReadText(path),
            "BAUD    9600\r\nCOM     1\r\nSCRNPL  100\r\nSCRNPT  50\r\nSCRNPH  500\r\n"
            "SCRNPW  700\r\nFNAME   default\r\nFHOEHE  16\r\nVERLAUF 10000\r\n");

  TSettings negative = Defaults();
  negative.Left = -8;
  // The lowest int is written as a subtraction because 2147483648 alone does not fit an int. The
  // text found below shows that writing does not clamp: the value goes out as it stands.
  negative.FontHeight = -2147483647 - 1;
  ASSERT_TRUE(WriteSettings(negative, path));
  const std::string text = ReadText(path);
  // The line ends on both sides make the search match a whole line and not part of a longer one.
  EXPECT_NE(text.find("\r\nSCRNPL  -8\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nFHOEHE  -2147483648\r\n"), std::string::npos) << text;
}

TEST(SettingsWrite, RoundTrips) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  TSettings written = Defaults();
  written.Baud = 115200;
  written.ComNumber = 17;
  // The trailing blank and the byte above ASCII must come back unchanged, so the name may be
  // neither trimmed nor converted.
  written.FontName = "DejaVu Sans Mono \xE4 ";
  written.FontHeight = 24;
  written.HistoryRows = 0;
  ASSERT_TRUE(WriteSettings(written, path));

  // Starts without Defaults(), so the values set above have to come from the file.
  TSettings read;
  ASSERT_TRUE(ReadSettings(read, path));
  EXPECT_EQ(read, written);
}

// A font name holding line ends could otherwise plant lines of its own in the file.
TEST(SettingsWrite, FontNameCannotBreakTheLineFormat) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  TSettings written = Defaults();
  // Only the CR, LF and 0x1A bytes are dropped and the rest is joined, giving "EvilBAUD    1COM
  // 9End". A 0x1A left in would end the reading before the font height line. The literal is split
  // because the E of "End" is a hex digit and would join the escape.
  written.FontName =
      "Evil\r\nBAUD    1\rCOM 9\n\x1A"
      "End";
  ASSERT_TRUE(WriteSettings(written, path));

  TSettings read;
  ASSERT_TRUE(ReadSettings(read, path));
  EXPECT_EQ(read.FontName, "EvilBAUD    1COM 9End");
  EXPECT_EQ(read.Baud, 9600);
  EXPECT_EQ(read.ComNumber, 1);
  EXPECT_EQ(read.FontHeight, 16);
}

#ifndef _WIN32
// Modes, file size limits and symbolic links as POSIX has them.
TEST(SettingsWrite, ReplacesTheFileKeepingItsMode) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  // Longer than the 120 bytes of the new text, so old bytes left at the end would show.
  WriteText(path, std::string(1000, 'x'));
  // Group may read and others may not, a mode that a newly created file would hardly get by
  // chance.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(WriteSettings(Defaults(), path));
  TSettings read;
  ASSERT_TRUE(ReadSettings(read, path));
  EXPECT_EQ(read, Defaults());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // One entry means no temporary file stayed behind next to the settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

// Lets a write of a new file fail after a few bytes, as on a full disk.
class FileSizeLimit {
 public:
  // SIGXFSZ ends the process by default, so it is ignored before the limit is lowered; a write
  // past the limit then fails with an error the code can report. Only the soft limit changes,
  // because an unprivileged process could not raise a lowered hard limit again.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts the limit back first, so the old signal handling never meets the lowered limit. Both
  // settings belong to the whole process and would otherwise reach later tests.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST(SettingsWrite, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  const std::string old = "BAUD    1200\r\n";
  WriteText(path, old);
  {
    // The first new line takes 14 bytes, so the limit of 16 is hit within the second. The inner
    // block lifts the limit before the checks.
    FileSizeLimit limit(16);
    EXPECT_THROW(WriteSettings(Defaults(), path), IoError);
  }
  EXPECT_EQ(ReadText(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

// Someone else's file that the user may write (run as root here) keeps its owner.
TEST(SettingsWrite, AnotherUsersFileKeepsItsOwner) {
  // Changing a file's owner needs root, so an ordinary run skips the test instead of failing it.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  WriteText(path, "BAUD    1\r\n");
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  // Anyone may write to the file, so its foreign owner is no reason for the write to be refused.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_TRUE(WriteSettings(Defaults(), path));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  TSettings read;
  ASSERT_TRUE(ReadSettings(read, path));
  EXPECT_EQ(read, Defaults());
}

// No room for the longer settings: the hard-linked file keeps its old content whole.
TEST(SettingsWrite, FailedWriteKeepsAHardLinkedFileWhole) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  const std::string old = "BAUD    1200\r\n";
  WriteText(path, old);
  // Swapping in a new file would leave the second name on the old one, so the way used for a plain
  // file does not serve here.
  fs::create_hard_link(path, dir.Path() / "pinned.cfp");
  {
    // The limit equals the old 14 bytes, exactly the length of the first new line. Plain
    // overwriting would turn 1200 into 9600 before it failed, which the comparison below would
    // catch.
    FileSizeLimit limit(old.size());
    EXPECT_THROW(WriteSettings(Defaults(), path), IoError);
  }
  EXPECT_EQ(ReadText(path), old);
  EXPECT_EQ(InspectFile(path).links, 2u);
}

TEST(SettingsWrite, LinkedFileIsReplacedAndTheLinkKept) {
  TempDir dir;
  fs::create_directory(dir.Path() / "shared");
  const fs::path real = dir.Path() / "shared" / "marlin.cfp";
  const fs::path link = dir.Path() / "default.cfp";
  WriteText(real, "old");
  // The relative target is resolved from the directory of the link, not from the working directory
  // of the test.
  fs::create_symlink("shared/marlin.cfp", link);
  ASSERT_TRUE(WriteSettings(Defaults(), link));
  EXPECT_TRUE(fs::is_symlink(link));
  TSettings read;
  // Reads through the real path, which shows that the new content reached the target and did not
  // replace the link.
  ASSERT_TRUE(ReadSettings(read, real));
  EXPECT_EQ(read, Defaults());
}

#endif

// A file the user made read-only pins the settings; the writable directory around it does
// not change that, nor does running as root (whom permission bits do not stop).
TEST(SettingsWrite, WriteProtectedFileIsReportedAndKept) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  const std::string pinned = "BAUD    19200\r\n";
  WriteText(path, pinned);
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(path, readOnly);
  // Caught by hand because the message is checked as well: it has to give the reason and name the
  // file.
  try {
    WriteSettings(Defaults(), path);
    // Records the failure without leaving the test, so the checks below and the restoring of the
    // write permission still run.
    ADD_FAILURE() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("ist schreibgeschützt und bleibt unverändert"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadText(path), pinned);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
  // Windows can refuse to delete a read-only file, so the permission is given back before the
  // temporary directory goes away.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// Each name of a hard-linked file shows the new settings, whether they are longer or shorter
// than what the file held.
TEST(SettingsWrite, HardLinkedFileKeepsItsLinks) {
  // The new text has 120 bytes, so 11 old bytes make the file grow and 1000 make it shrink.
  for (const std::string& old : {std::string("BAUD    1\r\n"), std::string(1000, 'x')}) {
    SCOPED_TRACE(old.size());
    TempDir dir;
    const fs::path path = dir.Path() / "default.cfp";
    const fs::path other = dir.Path() / "pinned.cfp";
    WriteText(path, old);
    fs::create_hard_link(path, other);
    ASSERT_TRUE(WriteSettings(Defaults(), path));
    EXPECT_EQ(InspectFile(path).links, 2u);
    TSettings read;
    ASSERT_TRUE(ReadSettings(read, other));
    EXPECT_EQ(read, Defaults());
    EXPECT_EQ(ReadText(other), ReadText(path));
    // The new settings contain no x, so any x found is an old byte that was not cut off.
    EXPECT_EQ(ReadText(path).find('x'), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2);
  }
}

// The directory must neither be replaced nor gain a stray file beside it.
TEST(SettingsWrite, FailsOnTargetThatIsADirectory) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  fs::create_directory(path);
  EXPECT_THROW(WriteSettings(Defaults(), path), IoError);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
}

// A missing parent directory is reported as an error and not taken as an empty path, for which the
// write just returns false.
TEST(SettingsWrite, FailsInMissingDirectory) {
  TempDir dir;
  EXPECT_THROW(WriteSettings(Defaults(), dir.Path() / "gone" / "default.cfp"), IoError);
}

// An empty path means there is no file to use: both calls return false without throwing, and the
// record stays as it was.
TEST(SettingsFile, EmptyPathDoesNothing) {
  TSettings settings = Defaults();
  EXPECT_FALSE(ReadSettings(settings, {}));
  EXPECT_FALSE(WriteSettings(settings, {}));
  EXPECT_EQ(settings, Defaults());
}

TEST(SettingsRead, MissingFileThrowsNamingIt) {
  TempDir dir;
  const fs::path path = dir.Path() / "default.cfp";
  TSettings settings = Defaults();
  try {
    ReadSettings(settings, path);
    // FAIL leaves the test at once, which is fine here as nothing has to be restored.
    FAIL() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Datei oder Verzeichnis nicht vorhanden"),
              std::string::npos)
        << e.what();
  }
  // The failed read must not have touched the record, so a caller can go on with its defaults.
  EXPECT_EQ(settings, Defaults());
}

// On POSIX systems a directory can often be opened for reading and fails only at the first read,
// so checking the opening alone would not be enough.
TEST(SettingsRead, DirectoryThrows) {
  TempDir dir;
  TSettings settings = Defaults();
  EXPECT_THROW(ReadSettings(settings, dir.Path()), IoError);
}

}  // namespace
}  // namespace marlin
