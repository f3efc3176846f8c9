#include "persistence/ReceiveLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/IoError.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

class ReceiveLogTest : public testing::Test {
 protected:
  ReceiveLogTest() : dir_(temp_.Path()), path_(dir_ / "Logfile.txt") {}

  std::string Contents() const { return test::ReadText(path_); }
  static void WriteAll(ReceiveLog& log, std::string_view bytes) {
    log.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }

  test::TempDir temp_;
  fs::path dir_;
  fs::path path_;
};

TEST_F(ReceiveLogTest, OpenCreatesEmptyFile) {
  ReceiveLog log;
  EXPECT_FALSE(log.IsOpen());
  log.Open(path_);
  EXPECT_TRUE(log.IsOpen());
  EXPECT_TRUE(fs::exists(path_));
  log.Close();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(ReceiveLogTest, AppendsExactBytesAcrossRuns) {
  test::WriteText(path_, "old");
  ReceiveLog log;
  log.Open(path_);
  WriteAll(log, "AB");
  log.Close();
  log.Open(path_);
  WriteAll(log, "\r\n\x1B\x7F\x80\xFF");
  log.Close();
  EXPECT_EQ(Contents(), "oldAB\r\n\x1B\x7F\x80\xFF");
  EXPECT_EQ(log.TakeFailure(), std::nullopt);
}

TEST_F(ReceiveLogTest, BytesAfterCloseAreDropped) {
  ReceiveLog log;
  log.Open(path_);
  WriteAll(log, "kept");
  log.Close();
  WriteAll(log, "dropped");
  EXPECT_EQ(Contents(), "kept");
}

TEST_F(ReceiveLogTest, OpenFailureThrowsNamingTheFile) {
  ReceiveLog log;
  const fs::path missing = dir_ / "gone" / "Logfile.txt";
  try {
    log.Open(missing);
    FAIL() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(log.IsOpen());
}

#ifndef _WIN32
// /dev/full takes the open and the buffered bytes, and fails when they are written out.
TEST_F(ReceiveLogTest, FailedWriteStopsLoggingAndIsReportedOnce) {
  ReceiveLog log;
  log.Open("/dev/full");
  for (int i = 0; i < (1 << 10); ++i) WriteAll(log, std::string(64, 'x'));  // spills, never throws
  EXPECT_FALSE(log.IsOpen());
  const auto failure = log.TakeFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("/dev/full"), std::string::npos) << *failure;
  EXPECT_NE(failure->find("kein Platz mehr auf dem Datenträger"), std::string::npos) << *failure;
  EXPECT_EQ(log.TakeFailure(), std::nullopt);
  WriteAll(log, "y");
  EXPECT_EQ(log.TakeFailure(), std::nullopt);
  EXPECT_NO_THROW(log.Close());
}

// A failed flush on a display tick stops logging and is reported; opening the log again
// records again.
TEST_F(ReceiveLogTest, FailedFlushIsReportedAndReopeningRecordsAgain) {
  ReceiveLog log;
  log.Open("/dev/full");
  WriteAll(log, "lost");
  log.Flush();
  EXPECT_FALSE(log.IsOpen());
  ASSERT_TRUE(log.TakeFailure().has_value());
  log.Open(path_);
  WriteAll(log, "kept");
  log.Flush();
  EXPECT_EQ(Contents(), "kept");
  EXPECT_EQ(log.TakeFailure(), std::nullopt);
}

TEST_F(ReceiveLogTest, FailedFlushAtCloseThrows) {
  ReceiveLog log;
  log.Open("/dev/full");
  WriteAll(log, "x");
  EXPECT_THROW(log.Close(), IoError);
  EXPECT_FALSE(log.IsOpen());
}

#endif

// A crash or a lost terminal must not cost the bytes that wait in the buffer.
TEST_F(ReceiveLogTest, FlushPutsTheBytesInTheFile) {
  ReceiveLog log;
  log.Open(path_);
  WriteAll(log, std::string("a\0\r\n\x1A\xFF", 6));
  log.Flush();
  EXPECT_EQ(Contents(), std::string("a\0\r\n\x1A\xFF", 6));
  EXPECT_TRUE(log.IsOpen());
  EXPECT_EQ(log.TakeFailure(), std::nullopt);
}

// The worker writes while the main thread closes the log: what reaches the file is a prefix
// of what was written, and nothing after the close.
TEST_F(ReceiveLogTest, CloseWhileWorkerWrites) {
  ReceiveLog log;
  log.Open(path_);
  constexpr int kBytes = 200000;
  std::thread worker([&log] {
    for (int i = 0; i < kBytes; ++i) WriteAll(log, std::string(1, static_cast<char>('a' + i % 26)));
  });
  EXPECT_EQ(log.TakeFailure(), std::nullopt);
  log.Close();
  worker.join();
  const std::string written = Contents();
  ASSERT_LE(written.size(), static_cast<std::size_t>(kBytes));
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(written[i], static_cast<char>('a' + i % 26)) << "at " << i;
  }
}

}  // namespace
}  // namespace marlin
