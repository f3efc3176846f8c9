/*
 * Checks how the text of the line control file turns into LineControlSettings and back. The first
 * test parses literal texts and compares each result with the defaults plus the changes its case
 * names. The second goes through a real file in a temporary directory and pins the exact text
 * written for the defaults.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "persistence/ControlFile.h"
#include "tests/support/TempDir.h"

namespace marlin {
namespace {

using std::chrono::milliseconds;

TEST(ControlFile, ReadsWhatItKnowsAndKeepsTheDefaultForTheRest) {
  const struct {
    const char* name;
    const char* content;
    // Null means the text must leave the defaults as they are. Because the whole struct is
    // compared, a case also fails when parsing disturbs a field it does not name.
    std::function<void(LineControlSettings&)> expect;  // applied to the defaults
  } cases[] = {
      {"Empty", "", nullptr},
      {"Everything", "OEFFNEN AUS\r\nRESET   RTS\r\nPEGEL   LOW\r\nPULS    40\r\nBREAK   600\r\n",
       [](LineControlSettings& s) {
         s.atOpen = OpenLines::kOff;
         // RESET, PEGEL and PULS fill this one value together: the line, LOW as false, and 40 as
         // 40 ms.
         s.reset = {OutputLine::kRts, false, milliseconds(40)};
         s.breakLength = milliseconds(600);
       }},
      {"LinefeedsAndBlanks", "OEFFNEN   AN  \nPULS 250\n",
       [](LineControlSettings& s) {
         s.atOpen = OpenLines::kOn;
         s.reset.length = milliseconds(250);
       }},
      {"DriverWord", "OEFFNEN TREIBER\r\n", nullptr},
      {"TooShortIsTheShortest", "PULS 1\r\nBREAK 0\r\n",
       [](LineControlSettings& s) {
         // Readable numbers below the range are raised to its lower end, unlike the -5 further
         // down, which counts as unreadable and keeps the default.
         s.reset.length = LineControlSettings::kShortest;
         s.breakLength = LineControlSettings::kShortest;
       }},
      {"TooLongIsTheLongest", "BREAK 99999\r\n",
       [](LineControlSettings& s) { s.breakLength = LineControlSettings::kLongest; }},
      {"UnreadableValuesKeepTheDefault",
       "OEFFNEN JA\r\nRESET DCD\r\nPEGEL MITTEL\r\nPULS -5\r\nBREAK 2 s\r\nPULS 99999999999\r\n",
       nullptr},
      {"UnknownKeysAndKeysWithoutValue", "FARBE ROT\r\nRESET\r\nPULS\r\n", nullptr},
      {"LastLineCounts", "PEGEL LOW\r\nPEGEL HIGH", nullptr},
  };
  for (const auto& c : cases) {
    LineControlSettings expected;
    // Calling an empty std::function would throw std::bad_function_call.
    if (c.expect) c.expect(expected);
    EXPECT_EQ(ParseControlFile(c.content), expected) << c.name;
  }
}

TEST(ControlFile, WrittenSettingsReadBackAndAMissingFileHoldsTheDefaults) {
  test::TempDir dir;
  const std::filesystem::path path = dir.Path() / kControlFileName;
  // Has to run before WriteControlFile, while the path does not exist yet.
  EXPECT_EQ(ReadControlFile(path), LineControlSettings{});
  LineControlSettings settings;
  settings.atOpen = OpenLines::kOff;
  settings.reset = {OutputLine::kRts, false, milliseconds(30)};
  settings.breakLength = milliseconds(1200);
  WriteControlFile(settings, path);
  EXPECT_EQ(ReadControlFile(path), settings);
  EXPECT_EQ(ControlFileText(LineControlSettings{}),
            "OEFFNEN TREIBER\r\nRESET   DTR\r\nPEGEL   HIGH\r\nPULS    100\r\nBREAK   250\r\n");
}

}  // namespace
}  // namespace marlin
