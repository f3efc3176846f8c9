/*
 * Drives the upload against a recording sink and checks the exact bytes on the line, the status
 * texts and the state left behind. Data goes into a load buffer first; sending then types a
 * command line, and ticks and the receiver's answers release the 128-byte blocks and the end line.
 * AnswerEveryBlock plays the receiver until an upload is through, which a test needs before it
 * starts the next one on the same state. The later tests load real files, including ones that are
 * too large, empty or unreadable, and check that a running package survives a failed load.
 */
#include "transfer/Upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <vector>

#include "platform/IoError.h"
#include "tests/support/FileBytes.h"
#include "tests/unit/RecordingUploadSink.h"

namespace marlin {
namespace {

using test::AnswerEveryBlock;
using test::RecordingUploadSink;
using namespace std::chrono_literals;

// The i / 256 term shifts each run of 256 bytes by one: byte 0 is 0, byte 256 is 1. Without it
// every second block would be alike, and a repeated or swapped block could pass unnoticed.
std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// An independent rendering of one block line, through printf.
std::string ReferenceBlockLine(std::span<const std::uint8_t> block) {
  std::string line = "   {";
  unsigned sum = 0;
  // Just large enough: the closing piece, such as "} 0D00\r", has 7 characters plus the NUL. The
  // sum stays within four digits, as 128 * 0xFF is 0x7F80.
  char hex[8];
  for (std::size_t i = 0; i < block.size(); ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ",%02X", block[i]);
    line += hex;
    sum += block[i];
  }
  std::snprintf(hex, sizeof hex, "} %04X\r", sum);
  return line + hex;
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The upload is built on replies and sink, so both are declared before it and outlive it.
class UploadTest : public ::testing::Test {
 protected:
  // Uploads bytes under a name, as the single-file upload does.
  void Send(std::string_view name, std::span<const std::uint8_t> bytes) {
    upload.LoadBytes(name, bytes);
    upload.SendLoaded();
  }

  ReplyWatcher replies;
  RecordingUploadSink sink;
  UploadState upload{sink, replies};
};

TEST_F(UploadTest, UploadsEveryLengthAsCommandBlocksAndEndLine) {
  for (const std::size_t length : {1u, 128u, 129u, 1'048'576u}) {
    SCOPED_TRACE(length);
    // These hide the fixture's members, so the counts of statuses, repaints and focuses start at
    // zero for each length.
    RecordingUploadSink sink;
    UploadState upload(sink, replies);
    const auto data = Pattern(length);
    upload.LoadBytes("test.com", data);
    upload.SendLoaded();
    AnswerEveryBlock(upload, replies, sink);

    // Rounds up: 1 and 128 bytes make one block, 129 make two, and 1'048'576 make 8192.
    const std::size_t blocks = (length + 127) / 128;
    std::vector<std::uint8_t> padded = data;
    // The last block is filled up with 0x1A, and the padding counts in the block's checksum.
    padded.resize(blocks * 128, 0x1A);
    std::string expected = "A:HEXIN  TEST.COM\r";
    for (std::size_t b = 0; b < blocks; ++b) {
      expected += ReferenceBlockLine(std::span(padded).subspan(b * 128, 128));
    }
    expected += " ZZZ \r";
    // Not EXPECT_EQ, which would print both strings on a failure, over 3 MB each for the longest
    // upload.
    EXPECT_TRUE(sink.sent == expected);
    // The position counts padded blocks, so 129 bytes end at 256.
    EXPECT_EQ(upload.SendPos(), static_cast<std::int32_t>(blocks * 128));
    EXPECT_EQ(upload.BlocksLeft(), 0);
    EXPECT_EQ(upload.Phase(), UploadPhase::kDone);
    // One status for the start, one for each block, one for storing and one for the end: a 1-block
    // file gives 4.
    ASSERT_EQ(sink.statuses.size(), blocks + 3);
    EXPECT_EQ(sink.statuses.front(), "TEST.COM = " + std::to_string(blocks) + " Blocks");
    EXPECT_EQ(sink.statuses[1], "TEST.COM noch " + std::to_string(blocks - 1) + " Blocks");
    EXPECT_EQ(sink.statuses[blocks + 1], "TEST.COM ..wird gespeichert");
    EXPECT_EQ(sink.statuses.back(), "TEST.COM ..fertig");
    EXPECT_TRUE(sink.pauses.empty());  // the pause after the command line blocks nothing
    EXPECT_EQ(sink.repaints, 1);
    EXPECT_EQ(sink.focuses, 1);
  }
}

TEST_F(UploadTest, BlockLinesAreExactBytes) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::string line;
  };
  // The number after the brace is the sum of all 128 bytes in hex. For the single 0x41 it is 65 +
  // 127 * 26 = 3367, or 0D27.
  const Case cases[] = {
      {std::vector<std::uint8_t>(128, 0x1A), "   {1A" + Repeat(",1A", 127) + "} 0D00\r"},
      {std::vector<std::uint8_t>(128, 0xFF), "   {FF" + Repeat(",FF", 127) + "} 7F80\r"},
      {std::vector<std::uint8_t>{0x41}, "   {41" + Repeat(",1A", 127) + "} 0D27\r"},
      {std::vector<std::uint8_t>{0x00, 0x0A, 0xB0},
       "   {00,0A,B0" + Repeat(",1A", 125) + "} 0D6C\r"},
  };
  for (const auto& c : cases) {
    sink.sent.clear();
    Send("x", c.data);
    AnswerEveryBlock(upload, replies, sink);
    EXPECT_EQ(c.line.size(), kBlockLineLength);
    EXPECT_EQ(sink.sent, "A:HEXIN  X\r" + c.line + " ZZZ \r");
  }
}

TEST_F(UploadTest, PumpWithoutUploadSendsNothing) {
  test::Answer(replies, "Block 1 ok ..Q");
  upload.Pump();
  EXPECT_EQ(sink.sent, "");
}

// A name is typed to the target as part of a command line, so a control byte in it could
// end that line and type commands of its own.
TEST_F(UploadTest, NameWithControlBytesIsRefusedAndNothingSent) {
  struct Case {
    std::string path;
    std::string status;
  };
  // The status shows a control byte in caret notation, the byte with bit 0x40 flipped: 0x0D is ^M
  // and 0x7F is ^?. The NUL name needs its length of 8, or it would end after "nul".
  const Case cases[] = {
      {"dir/a\rdir b", "A^MDIR B ..ung\xFCltiger Dateiname"},
      {"x\n.com", "X^J.COM ..ung\xFCltiger Dateiname"},
      {std::string("nul\0.com", 8), "NUL^@.COM ..ung\xFCltiger Dateiname"},
      {"del\x7F", "DEL^? ..ung\xFCltiger Dateiname"},
  };
  for (const auto& c : cases) {
    Send(c.path, Pattern(10));
    // Blocks go out on ticks, so two of them show that the refusal left nothing waiting to be
    // sent.
    test::Tick(upload, sink);
    test::Tick(upload, sink);
    EXPECT_EQ(sink.statuses.back(), c.status);
    EXPECT_EQ(sink.sent, "");
    EXPECT_EQ(upload.Phase(), UploadPhase::kIdle);
  }
}

// The file system spells names in UTF-8; the target reads Windows-1252, as typed text goes
// out. A name with a character that has no byte there is refused.
TEST_F(UploadTest, NamesGoOutInTheTargetsCharacterSet) {
  const std::string refused = " ..ung\xFCltiger Dateiname";
  const struct {
    std::string path;
    std::string command;  // empty: refused
    // A refused name shows one question mark for each character without a byte, not for each UTF-8
    // byte: the four bytes F0 9F 98 80 give a single one.
    std::string status;
  } cases[] = {
      {"/home/u/\xC3\x9C"
       "BUNG.TXT",
       "A:HEXIN  \xDC"
       "BUNG.TXT\r",
       "\xDC"
       "BUNG.TXT = 1 Blocks"},
      // Only a to z are raised.
      {"caf\xC3\xA9.com", "A:HEXIN  CAF\xE9.COM\r", "CAF\xE9.COM = 1 Blocks"},
      {"\xE2\x82\xAC.bin", "A:HEXIN  \x80.BIN\r", "\x80.BIN = 1 Blocks"},
      // Not UTF-8: the bytes as they are.
      {"\xDC"
       "BUNG.TXT",
       "A:HEXIN  \xDC"
       "BUNG.TXT\r",
       "\xDC"
       "BUNG.TXT = 1 Blocks"},
      {"\xCE\xA9mega.txt", "", "?MEGA.TXT" + refused},
      {"\xF0\x9F\x98\x80.txt", "", "?.TXT" + refused},
      {"\xE6\x97\xA5\xE6\x9C\xAC.\xC3\xA4", "", "??.\xE4" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::RecordingUploadSink line;
    ReplyWatcher watcher;
    // Each case needs its own state: an accepted upload is left in kStarting, and would still be
    // running when the next name is sent.
    UploadState fresh(line, watcher);
    const std::vector<std::uint8_t> data = Pattern(10);
    fresh.LoadBytes(c.path, data);
    fresh.SendLoaded();
    EXPECT_EQ(line.statuses.front(), c.status);
    // The command line goes out within SendLoaded, before any tick, so the comparison needs no
    // answers from the receiver.
    EXPECT_EQ(line.sent, c.command);
    EXPECT_EQ(fresh.Phase(), c.command.empty() ? UploadPhase::kIdle : UploadPhase::kStarting);
  }
}

TEST_F(UploadTest, LoadTakesNameAfterLastSeparatorAndUpperCasesOnlyAToZ) {
  // Slash, backslash and colon all separate: "a:b/c\\d:e.f" is cut at its last colon. A path that
  // ends in a separator leaves an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/user/test.com", "TEST.COM"},
      {"C:\\DOS\\test.com", "TEST.COM"},
      {"test.com", "TEST.COM"},
      {"a:b/c\\d:e.f", "E.F"},
      {"dir/", ""},
      {"very-long_name.2024.backup~", "VERY-LONG_NAME.2024.BACKUP~"},
      {"t\xE9st\xFF.zZ", "T\xE9ST\xFF.ZZ"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(upload.LoadBytes(path, {}).name, name) << path;
}

class UploadFileTest : public UploadTest {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() /
          ("marlin-upload-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path Write(const std::string& name, std::span<const std::uint8_t> bytes) {
    const auto path = dir / name;
    test::WriteText(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return path;
  }

  // Looks at the whole buffer, not just the loaded length, so leftovers of an earlier file show
  // up.
  bool LoadBufferIsZero() const {
    const auto buffer = upload.LoadBuffer();
    return std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; });
  }

  std::filesystem::path dir;
};

TEST_F(UploadFileTest, SendFileTypesTheFileUnderItsName) {
  const auto data = Pattern(200);
  upload.SendFile(Write("test.com", data));
  EXPECT_EQ(sink.sent.substr(0, 18), "A:HEXIN  TEST.COM\r");
  EXPECT_EQ(upload.LoadLength(), 200);
  // The length stays that of the file, while the padding to 256 bytes starts right behind it, at
  // index 200.
  EXPECT_EQ(upload.SendLength(), 200);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), upload.SendBuffer().begin()));
  EXPECT_EQ(upload.SendBuffer()[200], 0x1A);
  EXPECT_EQ(upload.BlocksLeft(), 2);
  EXPECT_EQ(upload.Phase(), UploadPhase::kStarting);
  EXPECT_EQ(sink.focuses, 1);  // the upload's own step; the window's handler adds its own
}

TEST_F(UploadFileTest, LoadsUpToOneMebibyteAndClearsWhatWasLoadedBefore) {
  const auto full = Pattern(1'048'576);
  upload.LoadFile(Write("full.bin", full));
  EXPECT_EQ(upload.LoadLength(), 1'048'576);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), upload.LoadBuffer().begin()));

  upload.LoadFile(Write("small.bin", Pattern(3)));
  EXPECT_EQ(upload.LoadLength(), 3);
  // The full file had nonzero bytes at both of these places, so zeros here prove that the load
  // cleared the entire buffer.
  EXPECT_EQ(upload.LoadBuffer()[3], 0);
  EXPECT_EQ(upload.LoadBuffer()[1'048'575], 0);

  // One byte above the limit. This is refused with a status and not an exception, and the 3 bytes
  // loaded before are gone too.
  upload.SendFile(Write("over.bin", Pattern(1'048'577)));
  EXPECT_EQ(upload.LoadLength(), 0);
  EXPECT_TRUE(LoadBufferIsZero());
  EXPECT_EQ(sink.statuses.back(),
            "OVER.BIN ..zu gro\xDF, h\xF6"
            "chstens 1048576 Bytes");
  EXPECT_EQ(sink.sent, "");
  upload.LoadPackage(Write("over.pkg", Pattern(1'048'577)));
  EXPECT_EQ(sink.statuses.back(),
            "OVER.PKG ..zu gro\xDF, h\xF6"
            "chstens 1048576 Bytes");
  EXPECT_EQ(upload.FilesLeft(), 0);

  upload.SendFile(Write("empty.bin", {}));
  EXPECT_EQ(sink.statuses.back(), " nichts zu senden");
  EXPECT_EQ(sink.sent, "");
}

// A file that cannot be read leaves nothing loaded and a running package chain untouched.
TEST_F(UploadFileTest, UnreadableFileThrowsAndLeavesLoadStateCleared) {
  std::vector<std::filesystem::path> unreadable = {dir / "vanished.com", dir / "sub.dir"};
  std::filesystem::create_directory(dir / "sub.dir");
  // Root reads files whatever their permission bits say, so this case would not fail to load
  // there.
  if (::geteuid() != 0) {
    const auto locked = Write("locked.com", Pattern(10));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    unreadable.push_back(locked);
  }
  // Attribute files claim a page but hold less: a read that ends before the size.
  const std::filesystem::path shortRead = "/sys/kernel/mm/transparent_hugepage/enabled";
  // Optional, as not every kernel has this file.
  if (std::filesystem::exists(shortRead)) unreadable.push_back(shortRead);

  for (const auto& path : unreadable) {
    SCOPED_TRACE(path);
    const std::string_view package =
        "A:DOWNLOAD OLD.COM\r\n:00>00\r\nA:DOWNLOAD TWO.COM\r\n:01>00\r\n";
    // Assigned in place, because the fixture's upload keeps reporting to this same object.
    sink = RecordingUploadSink();
    upload.LoadBytes("old.pkg", std::span(reinterpret_cast<const std::uint8_t*>(package.data()),
                                          package.size()));
    // Starting the chain sends nothing by itself; the tick after it begins the first file, which
    // leaves TWO.COM as the one still to come.
    upload.StartPackage();
    upload.PackageTick();
    ASSERT_EQ(upload.Phase(), UploadPhase::kStarting);
    const std::int32_t packagePos = upload.PackagePos();
    const std::string sent = sink.sent;
    EXPECT_THROW(upload.SendFile(path), IoError);
    EXPECT_THROW(upload.LoadPackage(path), IoError);
    // The failed loads have wiped the buffer that the package came in, yet TWO.COM is still sent
    // below: a running chain must not depend on the load buffer.
    EXPECT_EQ(upload.LoadLength(), 0);
    EXPECT_TRUE(LoadBufferIsZero());
    EXPECT_EQ(upload.PackagePos(), packagePos);
    EXPECT_EQ(upload.FilesLeft(), 1);
    EXPECT_EQ(upload.Phase(), UploadPhase::kStarting);
    EXPECT_EQ(sink.sent, sent);
    // The read fails before the user is asked whether to give up the running upload.
    EXPECT_EQ(sink.questions, 0);
    // Finishes OLD.COM, lets the tick start TWO.COM and finishes that as well, so the next path
    // begins with no upload running.
    AnswerEveryBlock(upload, replies, sink);
    upload.PackageTick();
    AnswerEveryBlock(upload, replies, sink);
    EXPECT_EQ(sink.statuses.back(), "TWO.COM ..fertig");
  }
}

}  // namespace
}  // namespace marlin
