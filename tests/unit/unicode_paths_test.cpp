// Files whose names have characters outside any one ANSI code page ("Übung€ж": German,
// the euro sign, Cyrillic). On Windows such a path exists only as UTF-16; every step from the
// path to the file, to the name typed to the receiver and to a message must keep it whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "persistence/Settings.h"
#include "platform/IoError.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "tests/unit/RecordingUploadSink.h"
#include "transfer/Upload.h"

namespace marlin {
namespace {

const std::filesystem::path kFolder(u8"Übung€ж");
// A name the target can be given: its characters all have a Windows-1252 byte. (One with a
// character that has none, such as the folder's, is refused; see the upload tests.)
const std::filesystem::path kFile(u8"Übung€.com");
// The name as the receiver gets it: Windows-1252, as typed text goes out; a to z upper-cased.
constexpr std::string_view kUploadName =
    "\xDC"
    "BUNG\x80.COM";
constexpr std::size_t kFileSize = 300;  // three blocks

std::vector<std::uint8_t> Pattern() {
  std::vector<std::uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

class UnicodePathsTest : public ::testing::Test {
 protected:
  UnicodePathsTest() { std::filesystem::create_directory(Folder()); }
  std::filesystem::path Folder() const { return temp.Path() / kFolder; }

  test::TempDir temp;
};

TEST_F(UnicodePathsTest, FileIsLoadedAndUploadedUnderItsName) {
  const std::vector<std::uint8_t> data = Pattern();
  const std::filesystem::path path = Folder() / kFile;
  test::WriteBytes(path, data);
  test::RecordingUploadSink sink;
  ReplyWatcher replies;
  UploadState upload(sink, replies);

  upload.SendFile(path);
  test::AnswerEveryBlock(upload, replies, sink);

  EXPECT_EQ(sink.sent.substr(0, sink.sent.find('\r')), "A:HEXIN  " + std::string(kUploadName));
  ASSERT_GE(upload.SendBuffer().size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), upload.SendBuffer().begin()));
  EXPECT_TRUE(sink.sent.ends_with(" ZZZ \r"));
  ASSERT_FALSE(sink.statuses.empty());
  EXPECT_EQ(sink.statuses.back(), std::string(kUploadName) + " ..fertig");
}

TEST_F(UnicodePathsTest, SettingsRoundTripInAFolderWithSuchAName) {
  const std::filesystem::path path = Folder() / "default.cfp";
  TSettings written;
  written.Baud = 19200;
  written.ComNumber = 7;
  written.FontName = "Lucida Console";
  written.FontHeight = 14;
  ASSERT_TRUE(WriteSettings(written, path));
  TSettings read;
  ASSERT_TRUE(ReadSettings(read, path));
  EXPECT_EQ(read, written);
}

TEST_F(UnicodePathsTest, ErrorMessagesNameTheFileInUtf8) {
  const std::filesystem::path missing = Folder() / kFile;
  test::RecordingUploadSink sink;
  ReplyWatcher replies;
  UploadState upload(sink, replies);
  try {
    upload.SendFile(missing);
    FAIL() << "a missing file was sent";
  } catch (const IoError& e) {
    const std::u8string name = kFile.u8string();
    EXPECT_NE(std::string(e.what()).find(std::string(name.begin(), name.end())), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace marlin
