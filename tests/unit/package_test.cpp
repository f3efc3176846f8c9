/*
 * Checks how a package, one text holding several files as hex digits, is taken apart and uploaded
 * entry by entry. Tests load the bytes into an UploadState, start the chain and then alternate
 * PackageTick with answers to the blocks sent, while a recording sink collects statuses, pauses,
 * questions and typed text. SentFiles decodes that typed text back into files, so the results are
 * compared as the receiver would see them. Loading has to come before starting, and the chain
 * moves on only through further ticks.
 */
#include "transfer/Package.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/RecordingUploadSink.h"
#include "transfer/Upload.h"

namespace marlin {
namespace {

using test::AnswerEveryBlock;
using test::RecordingUploadSink;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kMiB = 1'048'576;

struct SentFile {
  std::string name;
  Bytes data;  // padded to whole blocks, as it went out
  friend bool operator==(const SentFile&, const SentFile&) = default;
};

// Rounds up to whole 128-byte blocks and fills with 0x1A: 3 bytes become 128, 300 become 384, and
// empty data stays empty.
SentFile Padded(std::string name, Bytes data) {
  data.resize((data.size() + 127) / 128 * 128, 0x1A);
  return {std::move(name), std::move(data)};
}

// Reads the uploads back out of what was typed, as the receiver would.
std::vector<SentFile> SentFiles(std::string_view sent) {
  // Expects each line to end in CR and a name line to come before the first block, since blocks
  // are added to the file named last.
  std::vector<SentFile> files;
  while (!sent.empty()) {
    const auto end = sent.find('\r');
    const auto line = sent.substr(0, end);
    sent.remove_prefix(end + 1);
    if (line.starts_with("A:HEXIN  ")) files.push_back({std::string(line.substr(9)), {}});
    if (!line.starts_with("   {")) continue;
    Bytes block;
    unsigned sum = 0;
    // A block line is "   {", then 128 pairs of hex digits, each followed by one character, so
    // pair n starts at 4 + 3n. The last pair starts at 385, and the four-digit checksum, the plain
    // sum of the bytes, at 389.
    for (std::size_t i = 4; i < 4 + 128 * 3; i += 3) {
      block.push_back(
          static_cast<std::uint8_t>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16)));
      sum += block.back();
    }
    // A block with a wrong checksum is the line that cuts a file short: no data of it.
    if (sum != static_cast<unsigned>(std::stoi(std::string(line.substr(389, 4)), nullptr, 16))) {
      continue;
    }
    files.back().data.insert(files.back().data.end(), block.begin(), block.end());
  }
  return files;
}

// One well-formed entry as the target's packer writes it.
std::string Entry(const std::string& name, const std::string& hex) {
  // An entry takes 22 bytes besides its name and digits, and the offsets expected in the table add
  // up from that: ONE.COM with six digits takes 22 + 7 + 6 = 35.
  return "A:DOWNLOAD " + name + "\r\nU\r\n:" + hex + ">00\r\n";
}

// A package of exactly 1 MiB whose last byte is a '>', preceded by data of digitCount digits.
std::string FullPackage(const std::string& name, std::size_t headerPad) {
  std::string package = "A:DOWNLOAD " + name + "\r\n" + std::string(headerPad, 'U') + ":";
  // Fills what the header and the closing '>' leave of the 1 MiB. Each pad byte in the header
  // takes away one digit and so flips the count between even and odd.
  const std::size_t digits = static_cast<std::size_t>(kMiB) - 1 - package.size();
  for (std::size_t i = 0; i < digits; ++i) package += "0123456789ABCDEF"[i % 16];
  return package + '>';
}

Bytes FullPackageData() {
  Bytes data;
  const std::string_view cycle = "0123456789ABCDEF";
  // The sixteen digits decode to eight bytes, 01 23 45 67 89 AB CD EF. The digits of the package
  // start at the head of this cycle, so its pairs fall on the same boundaries and the eight bytes
  // simply repeat.
  for (std::size_t i = 0; i + 1 < cycle.size(); i += 2) {
    data.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(cycle.substr(i, 2)), nullptr, 16)));
  }
  Bytes all;
  // FullPackage("BIG.COM", 0) has a 21-byte header, leaving 524,277 pairs.
  while (all.size() < 524'277) all.push_back(data[all.size() % data.size()]);
  return all;
}

// One package and all that its chain must leave behind. The file count in the first status follows
// the number of '>' in the package, not the name lines: "A>DOWNLOAD" with no end marker still
// counts as one, and a stray '>' makes one entry count as two.
struct PackageCase {
  const char* label;
  std::string package;
  std::vector<std::string> statuses;  // every status but the empty ones and the " noch " counts
  std::vector<SentFile> files;
  // Byte errors and read errors pause for 300 ms; the other ways to stop do not.
  std::vector<std::chrono::milliseconds> pauses;
  // Zero in each case, since a chain that stops early drops the entries it has not reached.
  std::int32_t filesLeft;
  // Offset from 0 at which reading stopped. After LOWER.COM it is 35, the size of the package.
  // When the line end is missing it can lie past the end: LAST.COM has its '>' at 24 in a package
  // of 26 bytes and stops at 28.
  std::int32_t packagePos;
  // Empty after an error in the package itself, but still set when an entry was read and its
  // upload then finished or was refused.
  std::string currentFileName;
};

class PackageTest : public ::testing::Test {
 protected:
  // Loads the package as "Sende PKG" does and works the chain off tick by tick, answering
  // every block, until it stops or pauses.
  void RunChain(std::string_view package) {
    upload.LoadBytes("C:\\PKG\\test.pkg",
                     {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
    upload.StartPackage();
    // Twenty rounds are more than the longest chain here needs; the extra ones show that a
    // finished or stopped chain stays quiet.
    for (int tick = 0; tick < 20; ++tick) {
      upload.PackageTick();
      AnswerEveryBlock(upload, replies, sink);
    }
  }

  std::vector<std::string> ShownStatuses() const {
    std::vector<std::string> shown;
    for (const auto& status : sink.statuses) {
      // Progress texts depend on the number of blocks and would swamp the table: BIG.COM alone has
      // 4096.
      const bool progress =
          status.find(" noch ") != std::string::npos || status.ends_with(" ..wird gespeichert");
      if (!status.empty() && !progress) shown.push_back(status);
    }
    return shown;
  }

  // A fresh upload state and window for the next case.
  void Reset() {
    // The sink is emptied before the new state is built on it. emplace constructs that state in
    // the optional's own storage, so the reference upload names the new object afterwards.
    sink = RecordingUploadSink();
    state.emplace(sink, replies);
  }

  // The order of these members matters: replies and sink must exist before the state that is
  // constructed from them, and upload can bind only once the optional holds a value.
  ReplyWatcher replies;
  RecordingUploadSink sink;
  std::optional<UploadState> state{std::in_place, sink, replies};
  UploadState& upload = *state;
};

TEST_F(PackageTest, ChainThroughTable) {
  const std::string full = FullPackage("BIG.COM", 0);
  // One pad byte makes the digit count odd, 1,048,553, so the last digit is paired with the '>'.
  // The character reported is the one after it, at offset 1,048,576 and thus just past the
  // package, where a NUL is expected.
  const std::string fullOdd = FullPackage("ODD.COM", 1);
  // Offsets in the error texts can be checked by adding up. In the odd digit case GOOD.COM takes
  // 32 bytes and the next header 24, so "012>X0" starts at 56; the pairs are "01" and "2>", and
  // the error names the character after them, X at 60. In the cases with a line end after '>', the
  // position is the byte right behind the marker, and the line number counts from the start of the
  // package.
  const PackageCase cases[] = {
      {"three good entries",
       Entry("ONE.COM", "000102") + Entry("TWO.BIN", "FF") + Entry("THREE.TXT", "414243"),
       {"3 Dateien in Pkg-Datei", "ONE.COM 3 Bytes", "ONE.COM = 1 Blocks", "ONE.COM ..fertig",
        "TWO.BIN 1 Bytes", "TWO.BIN = 1 Blocks", "TWO.BIN ..fertig", "THREE.TXT 3 Bytes",
        "THREE.TXT = 1 Blocks", "THREE.TXT ..fertig"},
       {Padded("ONE.COM", {0, 1, 2}), Padded("TWO.BIN", {0xFF}),
        Padded("THREE.TXT", {0x41, 0x42, 0x43})},
       {},
       0,
       103,
       "THREE.TXT"},
      {"byte error: odd digit count",
       Entry("GOOD.COM", "01") + "A:DOWNLOAD ODD.COM\r\nU\r\n:012>X0\r\n",
       {"2 Dateien in Pkg-Datei", "GOOD.COM 1 Bytes", "GOOD.COM = 1 Blocks", "GOOD.COM ..fertig",
        "ODD.COM ..Byte-Fehler \"X\" bei 60", "Fehler in Pkg-Datei"},
       {Padded("GOOD.COM", {1})},
       {300ms},
       0,
       60,
       ""},
      {"read error: line break in the data",
       "A:DOWNLOAD CRLF.COM\r\nU\r\n:0102\r\n03>00\r\n",
       {"1 Dateien in Pkg-Datei", "CRLF.COM ..Lese-Fehler \"\r\n\" bei 31", "Fehler in Pkg-Datei"},
       {},
       {300ms},
       0,
       31,
       ""},
      {"no end marker",
       "A>DOWNLOAD NOEND.COM\r\n:0102",
       {"1 Dateien in Pkg-Datei", "NOEND.COM ..kein Endezeichen", "Fehler in Pkg-Datei"},
       {},
       {},
       0,
       27,
       ""},
      {"stray '>' asks for one more entry",
       "A:DOWNLOAD ONE.COM\r\nU>\r\n:41>00\r\n",
       {"2 Dateien in Pkg-Datei", "ONE.COM 1 Bytes", "ONE.COM = 1 Blocks", "ONE.COM ..fertig",
        " ..kein Endezeichen", "Fehler in Pkg-Datei"},
       {Padded("ONE.COM", {0x41})},
       {},
       0,
       34,
       ""},
      {"lower-case digits",
       Entry("LOWER.COM", "3fab"),
       {"1 Dateien in Pkg-Datei", "LOWER.COM 2 Bytes", "LOWER.COM = 1 Blocks",
        "LOWER.COM ..fertig"},
       {Padded("LOWER.COM", {0x3F, 0xAB})},
       {},
       0,
       35,
       "LOWER.COM"},
      {"empty entry stops the chain and says so",
       Entry("EMPTY.COM", "") + Entry("NEXT.COM", "00"),
       {"2 Dateien in Pkg-Datei", "EMPTY.COM 0 Bytes", "EMPTY.COM ..abgebrochen: nichts zu senden"},
       {},
       {},
       0,
       31,
       "EMPTY.COM"},
      {"entry without a name",
       "A:DOWNLOAD \x01X\r\n:00>00\r\n",
       {"1 Dateien in Pkg-Datei", " 1 Bytes", "Fehler in Pkg-Datei"},
       {},
       {},
       0,
       23,
       ""},
      {"last entry without CR LF",
       "A:DOWNLOAD LAST.COM\r\n:41>0",
       {"1 Dateien in Pkg-Datei", "LAST.COM 1 Bytes", "LAST.COM = 1 Blocks", "LAST.COM ..fertig"},
       {Padded("LAST.COM", {0x41})},
       {},
       0,
       28,
       "LAST.COM"},
      // Read as the marker's partner, the line end would take the next entry's name line with
      // it, and that entry would be lost.
      {"end marker followed by the line end",
       "A:DOWNLOAD ONE.COM\r\n:01>\r\nA:DOWNLOAD TWO.COM\r\n:02>00\r\n"
       "A:DOWNLOAD THREE.COM\r\n:03>00\r\n",
       {"3 Dateien in Pkg-Datei",
        "Fehler in Pkg-Datei: ONE.COM, Zeile 2: Zeilenende direkt nach \">\""},
       {},
       {},
       0,
       24,
       ""},
      {"end marker followed by the line end, in a later entry",
       Entry("ONE.COM", "01") + "A:DOWNLOAD TWO.COM\nU\n:02>\nA:DOWNLOAD THREE.COM\n:03>00\n",
       {"3 Dateien in Pkg-Datei", "ONE.COM 1 Bytes", "ONE.COM = 1 Blocks", "ONE.COM ..fertig",
        "Fehler in Pkg-Datei: TWO.COM, Zeile 6: Zeilenende direkt nach \">\""},
       {Padded("ONE.COM", {0x01})},
       {},
       0,
       56,
       ""},
      {"entry with a control byte in its name stops the chain",
       Entry("A.COM", "41") + Entry("B\x7F.COM", "42") + Entry("C.COM", "43"),
       {"3 Dateien in Pkg-Datei", "A.COM 1 Bytes", "A.COM = 1 Blocks", "A.COM ..fertig",
        "B\x7F.COM 1 Bytes", "B^?.COM ..abgebrochen: ung\xFCltiger Dateiname"},
       {Padded("A.COM", {0x41})},
       {},
       0,
       59,
       "B\x7F.COM"},
      {"'>' as the last byte of a full package",
       full,
       {"1 Dateien in Pkg-Datei", "BIG.COM 524277 Bytes", "BIG.COM = 4096 Blocks",
        "BIG.COM ..fertig"},
       {Padded("BIG.COM", FullPackageData())},
       {},
       0,
       kMiB + 3,
       "BIG.COM"},
      {"'>' as the last byte of a full package, odd digit count",
       fullOdd,
       {"1 Dateien in Pkg-Datei", std::string("ODD.COM ..Byte-Fehler \"\0\" bei 1048576", 37),
        "Fehler in Pkg-Datei"},
       {},
       {300ms},
       0,
       kMiB,
       ""},
      {"package too large",
       fullOdd + '>',
       {"TEST.PKG ..zu gro\xDF, h\xF6"
        "chstens 1048576 Bytes"},
       {},
       {},
       0,
       0,
       ""},
  };
  ASSERT_EQ(full.size(), static_cast<std::size_t>(kMiB));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without a fresh sink, the statuses and typed text of the case before would count towards
    // this one.
    Reset();
    RunChain(c.package);
    EXPECT_EQ(ShownStatuses(), c.statuses);
    EXPECT_TRUE(SentFiles(sink.sent) == c.files);
    EXPECT_EQ(sink.pauses, c.pauses);
    EXPECT_EQ(upload.FilesLeft(), c.filesLeft);
    EXPECT_EQ(upload.PackagePos(), c.packagePos);
    EXPECT_EQ(upload.CurrentFileName(), c.currentFileName);
  }
}

// A stopped chain stays stopped: a single file sent afterwards is not read on as the rest of
// the package.
TEST_F(PackageTest, StoppedChainDoesNotReadOnIntoTheNextFile) {
  RunChain(Entry("EMPTY.COM", "") + Entry("NEXT.COM", "00"));
  ASSERT_EQ(upload.FilesLeft(), 0);
  // The single file is itself a valid package, so a chain that had wrongly stayed active would
  // find entries in it to upload.
  const std::string next = Entry("LOADED.COM", "01") + Entry("AFTER.COM", "02");
  sink.sent.clear();
  upload.LoadBytes("x.pkg", {reinterpret_cast<const std::uint8_t*>(next.data()), next.size()});
  upload.SendLoaded();
  for (int tick = 0; tick < 5; ++tick) {
    AnswerEveryBlock(upload, replies, sink);
    upload.PackageTick();
  }
  // The file goes out as it is, package text and all, under its upper-cased name: 67 bytes, padded
  // to one block.
  EXPECT_EQ(SentFiles(sink.sent), std::vector{Padded("X.PKG", Bytes(next.begin(), next.end()))});
  EXPECT_EQ(sink.questions, 0);
}

// A new package while an entry of the running one uploads: asked first; on yes the entry
// ends with its end line and the new package starts once the receiver has reported it.
TEST_F(PackageTest, NewPackageWhileOneRunsIsAskedFor) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    Reset();
    sink.answer = yes;
    // 600 digits make 300 bytes and so three blocks, enough for the entry to be still uploading
    // when the second package comes.
    const std::string first = Entry("ONE.COM", std::string(600, 'A')) + Entry("TWO.COM", "00");
    upload.LoadBytes("a.pkg", {reinterpret_cast<const std::uint8_t*>(first.data()), first.size()});
    upload.StartPackage();
    upload.PackageTick();
    test::Tick(upload, sink);
    test::Tick(upload, sink);
    const std::string second = Entry("NEW.COM", "4142");
    upload.LoadBytes("b.pkg",
                     {reinterpret_cast<const std::uint8_t*>(second.data()), second.size()});
    upload.StartPackage();
    EXPECT_EQ(sink.questions, 1);
    for (int tick = 0; tick < 20; ++tick) {
      upload.PackageTick();
      AnswerEveryBlock(upload, replies, sink);
    }
    const Bytes one(300, 0xAA);
    // On yes, only the first block of ONE.COM counts, because SentFiles leaves out the end line
    // for its wrong checksum, and TWO.COM is never started. On no, both entries arrive whole
    // although b.pkg was loaded in between.
    const std::vector<SentFile> expected =
        yes ? std::vector{SentFile{"ONE.COM", Bytes(one.begin(), one.begin() + 128)},
                          Padded("NEW.COM", {0x41, 0x42})}
            : std::vector{Padded("ONE.COM", one), Padded("TWO.COM", {0})};
    EXPECT_TRUE(SentFiles(sink.sent) == expected);
  }
}

TEST(HexDigitValueTest, AcceptsDigitsInEitherCaseOnly) {
  // Runs over int so that isxdigit gets a value from 0 to 255, as it requires. Where char is
  // signed, the upper half reaches HexDigitValue as negative values, which must be refused as
  // well.
  for (int c = 0; c < 256; ++c) {
    const auto value = HexDigitValue(static_cast<char>(c));
    if (std::isxdigit(c)) {
      ASSERT_TRUE(value) << c;
      EXPECT_EQ(*value, std::stoi(std::string(1, static_cast<char>(c)), nullptr, 16)) << c;
    } else {
      EXPECT_FALSE(value) << c;
    }
  }
}

}  // namespace
}  // namespace marlin
