#include "transfer/Upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "persistence/IoError.h"
#include "tests/unit/RecordingUploadSink.h"

namespace marlin {
namespace {

using test::AnswerEveryBlock;
using test::RecordingUploadSink;
using namespace std::chrono_literals;

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// An independent rendering of one block line, through printf.
std::string ReferenceBlockLine(std::span<const std::uint8_t> block) {
  std::string line = "   {";
  unsigned sum = 0;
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

class UploadTest : public ::testing::Test {
 protected:
  // Puts bytes in SendBuffer under a name, as the single-file upload does.
  void Prepare(std::string_view name, std::span<const std::uint8_t> bytes) {
    upload.LoadBytes(name, {});
    upload.SetSendData(bytes);
  }

  std::atomic<char> reply{kReplyNone};
  RecordingUploadSink sink;
  UploadState upload{sink, reply};
};

TEST_F(UploadTest, UploadsEveryLengthAsCommandBlocksAndEndLine) {
  for (const std::size_t length : {1u, 128u, 129u, 1'048'576u}) {
    SCOPED_TRACE(length);
    RecordingUploadSink sink;
    UploadState upload(sink, reply);
    const auto data = Pattern(length);
    upload.LoadBytes("test.com", {});
    upload.SetSendData(data);

    upload.StartUpload();
    AnswerEveryBlock(upload, reply);

    const std::size_t blocks = (length + 127) / 128;
    std::vector<std::uint8_t> padded = data;
    padded.resize(blocks * 128, 0x1A);
    std::string expected = "A:HEXIN  TEST.COM\r";
    for (std::size_t b = 0; b < blocks; ++b) {
      expected += ReferenceBlockLine(std::span(padded).subspan(b * 128, 128));
    }
    expected += " ZZZ \r";
    EXPECT_TRUE(sink.sent == expected);
    EXPECT_EQ(upload.SendPos(), static_cast<std::int32_t>(blocks * 128));
    EXPECT_EQ(upload.BlocksLeft(), 0);
    EXPECT_EQ(upload.CurrentFileName(), "");
    ASSERT_EQ(sink.statuses.size(), blocks + 2);
    EXPECT_EQ(sink.statuses.front(), "TEST.COM = " + std::to_string(blocks) + " Blocks");
    EXPECT_EQ(sink.statuses[1], "TEST.COM noch " + std::to_string(blocks - 1) + " Blocks");
    EXPECT_EQ(sink.statuses.back(), "TEST.COM ..fertig");
    EXPECT_EQ(sink.pauses, std::vector{100ms});
    EXPECT_EQ(sink.repaints, 1);
    EXPECT_EQ(sink.focuses, 1);
  }
}

TEST_F(UploadTest, BlockLinesAreExactBytes) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::string line;
  };
  const Case cases[] = {
      {std::vector<std::uint8_t>(128, 0x1A), "   {1A" + Repeat(",1A", 127) + "} 0D00\r"},
      {std::vector<std::uint8_t>(128, 0xFF), "   {FF" + Repeat(",FF", 127) + "} 7F80\r"},
      {std::vector<std::uint8_t>{0x41}, "   {41" + Repeat(",1A", 127) + "} 0D27\r"},
      {std::vector<std::uint8_t>{0x00, 0x0A, 0xB0},
       "   {00,0A,B0" + Repeat(",1A", 125) + "} 0D6C\r"},
  };
  for (const auto& c : cases) {
    sink.sent.clear();
    Prepare("x", c.data);
    upload.StartUpload();
    EXPECT_EQ(c.line.size(), kBlockLineLength);
    EXPECT_EQ(sink.sent, "A:HEXIN  X\r" + c.line + " ZZZ \r");
  }
}

TEST_F(UploadTest, PumpReleasesOneBlockPerQAndAbortsOnE) {
  const auto data = Pattern(300);
  Prepare("three.bin", data);
  upload.StartUpload();
  const auto blockCount = [&] { return std::count(sink.sent.begin(), sink.sent.end(), '{'); };
  ASSERT_EQ(blockCount(), 1);
  EXPECT_EQ(reply.load(), kReplyWaiting);

  for (const char idle : {kReplyWaiting, kReplyEnd, kReplyNone}) {
    reply.store(idle);
    upload.Pump();
    upload.Pump();
  }
  EXPECT_EQ(blockCount(), 1);

  reply.store(kReplyNext);
  upload.Pump();
  upload.Pump();  // the blank written with the block holds back the next one
  EXPECT_EQ(blockCount(), 2);
  EXPECT_EQ(reply.load(), kReplyWaiting);
  EXPECT_EQ(upload.BlocksLeft(), 1);

  reply.store(kReplyError);
  upload.Pump();
  EXPECT_EQ(upload.BlocksLeft(), 0);
  reply.store(kReplyNext);
  upload.Pump();
  EXPECT_EQ(blockCount(), 2);
  EXPECT_EQ(sink.sent.find("ZZZ"), std::string::npos);
  EXPECT_EQ(sink.statuses.back(), "THREE.BIN noch 1 Blocks");
  EXPECT_EQ(upload.CurrentFileName(), "THREE.BIN");
}

TEST_F(UploadTest, AnswerDuringCommandPauseReleasesNoSecondBlock) {
  const auto data = Pattern(1000);
  Prepare("a.com", data);
  sink.duringPause = [&] { reply.store(kReplyNext); };
  upload.StartUpload();
  upload.Pump();
  EXPECT_EQ(std::count(sink.sent.begin(), sink.sent.end(), '{'), 1);
  EXPECT_EQ(upload.BlocksLeft(), 7);
}

TEST_F(UploadTest, PumpWithoutUploadSendsNothing) {
  reply.store(kReplyNext);
  upload.Pump();
  EXPECT_EQ(sink.sent, "");
  EXPECT_EQ(reply.load(), kReplyNext);
}

// The running upload's buffer has been replaced by then; going on would type the new
// buffer's padding as the rest of the old file and call it done.
TEST_F(UploadTest, EmptyBufferSendsNothingAndAbandonsRunningUpload) {
  Prepare("big.com", Pattern(1000));
  upload.StartUpload();
  sink.sent.clear();
  Prepare("empty.com", {});
  upload.StartUpload();
  reply.store(kReplyNext);
  upload.Pump();
  EXPECT_EQ(sink.sent, "");
  EXPECT_EQ(sink.statuses.back(), " nichts zu senden");
  EXPECT_EQ(upload.BlocksLeft(), 0);
  EXPECT_EQ(upload.CurrentFileName(), "EMPTY.COM");
}

TEST_F(UploadTest, StartUploadStartsOverAnUploadInProgress) {
  Prepare("first.com", Pattern(1000));
  upload.StartUpload();
  Prepare("second.com", Pattern(200));
  upload.StartUpload();
  EXPECT_EQ(upload.BlocksLeft(), 1);
  EXPECT_EQ(upload.SendPos(), 128);
  EXPECT_EQ(sink.statuses.back(), "SECOND.COM noch 1 Blocks");
}

// A name is typed to the target as part of a command line, so a control byte in it could
// end that line and type commands of its own.
TEST_F(UploadTest, NameWithControlBytesIsRefusedAndNothingSent) {
  struct Case {
    std::string path;
    std::string status;
  };
  const Case cases[] = {
      {"dir/a\rdir b", "A^MDIR B ..ung\xFCltiger Dateiname"},
      {"x\n.com", "X^J.COM ..ung\xFCltiger Dateiname"},
      {std::string("nul\0.com", 8), "NUL^@.COM ..ung\xFCltiger Dateiname"},
      {"del\x7F", "DEL^? ..ung\xFCltiger Dateiname"},
  };
  for (const auto& c : cases) {
    Prepare("running.com", Pattern(1000));
    upload.StartUpload();
    sink.sent.clear();
    upload.LoadBytes(c.path, {});
    upload.SetSendData(Pattern(10));
    upload.StartUpload();
    reply.store(kReplyNext);
    upload.Pump();
    EXPECT_EQ(sink.statuses.back(), c.status);
    EXPECT_EQ(sink.sent, "");
    EXPECT_EQ(upload.BlocksLeft(), 0);
  }
}

TEST_F(UploadTest, LoadTakesNameAfterLastSeparatorAndUpperCasesOnlyAToZ) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/user/test.com", "TEST.COM"},
      {"C:\\DOS\\test.com", "TEST.COM"},
      {"test.com", "TEST.COM"},
      {"a:b/c\\d:e.f", "E.F"},
      {"dir/", ""},
      {"very-long_name.2024.backup~", "VERY-LONG_NAME.2024.BACKUP~"},
      {"t\xE9st\xFF.zZ", "T\xE9ST\xFF.ZZ"},
  };
  for (const auto& [path, name] : cases) {
    upload.LoadBytes(path, {});
    EXPECT_EQ(upload.CurrentFileName(), name) << path;
  }
}

class UploadFileTest : public UploadTest {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("marlin-upload-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path Write(const std::string& name, std::span<const std::uint8_t> bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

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
  EXPECT_EQ(upload.SendLength(), 200);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), upload.SendBuffer().begin()));
  EXPECT_EQ(upload.SendBuffer()[200], 0x1A);
  EXPECT_EQ(upload.BlocksLeft(), 1);
  EXPECT_EQ(sink.focuses, 1);  // the upload's own step; the window's handler adds its own
}

TEST_F(UploadFileTest, LoadsUpToOneMebibyteAndClearsWhatWasLoadedBefore) {
  const auto full = Pattern(1'048'576);
  upload.LoadFile(Write("full.bin", full));
  EXPECT_EQ(upload.LoadLength(), 1'048'576);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), upload.LoadBuffer().begin()));

  upload.LoadFile(Write("small.bin", Pattern(3)));
  EXPECT_EQ(upload.LoadLength(), 3);
  EXPECT_EQ(upload.LoadBuffer()[3], 0);
  EXPECT_EQ(upload.LoadBuffer()[1'048'575], 0);

  upload.SendFile(Write("over.bin", Pattern(1'048'577)));
  EXPECT_EQ(upload.LoadLength(), 0);
  EXPECT_TRUE(LoadBufferIsZero());
  EXPECT_EQ(upload.CurrentFileName(), "OVER.BIN");
  EXPECT_EQ(sink.statuses.back(), " nichts zu senden");
  EXPECT_EQ(sink.sent, "");

  upload.SendFile(Write("empty.bin", {}));
  EXPECT_EQ(sink.statuses.back(), " nichts zu senden");
  EXPECT_EQ(sink.sent, "");
}

TEST_F(UploadFileTest, UnreadableFileThrowsAndLeavesLoadStateCleared) {
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable = {
      {dir / "vanished.com", "VANISHED.COM"},
      {dir / "sub.dir", "SUB.DIR"},
  };
  std::filesystem::create_directory(dir / "sub.dir");
  if (::geteuid() != 0) {
    const auto locked = Write("locked.com", Pattern(10));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    unreadable.emplace_back(locked, "LOCKED.COM");
  }
  // Attribute files claim a page but hold less: a read that ends before the size.
  const std::filesystem::path shortRead = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (std::filesystem::exists(shortRead)) unreadable.emplace_back(shortRead, "ENABLED");

  for (const auto& [path, name] : unreadable) {
    SCOPED_TRACE(path);
    const std::string_view package = "A:DOWNLOAD OLD.COM\r\n:00>00\r\n";
    upload.LoadBytes("old.pkg", std::span(reinterpret_cast<const std::uint8_t*>(package.data()),
                                          package.size()));
    upload.ParseNextPackageEntry();
    ASSERT_NE(upload.PackagePos(), 0);
    EXPECT_THROW(upload.SendFile(path), IoError);
    EXPECT_EQ(upload.LoadLength(), 0);
    EXPECT_EQ(upload.PackagePos(), 0);
    EXPECT_TRUE(LoadBufferIsZero());
    EXPECT_EQ(upload.CurrentFileName(), name);
    EXPECT_EQ(sink.sent, "");
  }
}

}  // namespace
}  // namespace marlin
