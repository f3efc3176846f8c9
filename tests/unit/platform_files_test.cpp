/*
 * Exercises reading, writing, inspecting and replacing files against real files on disk. The
 * fixture gives each test a temporary folder, and most tests first put known bytes there, run one
 * operation, then compare the content, size or reported state. Many comparisons use a string of
 * all 256 byte values. Failures come in two forms: InputFile, OverwriteInPlace and
 * ReplaceAtomically throw IoError, while OpenStream hands back an empty pointer.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/IoError.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

// Every byte value, CR LF and 0x1A among them: text mode would change or cut them.
std::string EveryByteValue() {
  std::string bytes;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

using test::ReadText;
using test::WriteText;

class PlatformFilesTest : public testing::Test {
 protected:
  test::TempDir temp_;
  // Initialised from temp_, so it has to be declared after it.
  fs::path dir_ = temp_.Path();
};

TEST_F(PlatformFilesTest, InputFileReadsEveryByte) {
  const fs::path path = dir_ / "data.bin";
  WriteText(path, EveryByteValue());
  InputFile file(path);
  ASSERT_EQ(file.Size(), 256u);
  std::array<std::uint8_t, 256> got{};
  file.ReadExactly(got);
  EXPECT_EQ(std::string(got.begin(), got.end()), EveryByteValue());
}

TEST_F(PlatformFilesTest, InputFileFailuresNameTheFile) {
  fs::create_directory(dir_ / "sub.dir");
  // On Linux a plain open for reading succeeds on a directory, so InputFile has to turn that case
  // down as well.
  for (const fs::path& path : {dir_ / "missing.bin", dir_ / "sub.dir"}) {
    SCOPED_TRACE(path.string());
    try {
      InputFile file(path);
      ADD_FAILURE() << "opened";
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
  const fs::path shortFile = dir_ / "short.bin";
  WriteText(shortFile, "abc");
  InputFile file(shortFile);
  // Four bytes asked of a three-byte file: a short read throws and is not passed off as success.
  std::array<std::uint8_t, 4> more{};
  EXPECT_THROW(file.ReadExactly(more), IoError);
}

TEST_F(PlatformFilesTest, StreamsCarryBytesUnchanged) {
  const fs::path path = dir_ / "log.bin";
  // Relies on `out` being closed at the end of each pass, which puts its bytes in the file before
  // ReadText looks. The second pass must add to the first: 2 * 256 = 512 bytes.
  for (int run = 0; run < 2; ++run) {
    FilePtr out = OpenStream(path, StreamMode::kAppend);
    ASSERT_TRUE(out);
    const std::string bytes = EveryByteValue();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.get()), bytes.size());
  }
  EXPECT_EQ(ReadText(path), EveryByteValue() + EveryByteValue());
  FilePtr in = OpenStream(path, StreamMode::kRead);
  ASSERT_TRUE(in);
  // Larger than the 512 bytes expected, so the count from fread shows where the file ends and not
  // where the buffer does.
  std::vector<char> got(1024);
  EXPECT_EQ(std::fread(got.data(), 1, got.size(), in.get()), 512u);
  // Append mode may create the file, but not the folder it would stand in.
  EXPECT_FALSE(OpenStream(dir_ / "missing" / "log.bin", StreamMode::kAppend));
}

TEST_F(PlatformFilesTest, InspectTellsAbsenceProtectionAndLinks) {
  const fs::path path = dir_ / "default.cfp";
  EXPECT_FALSE(InspectFile(path).exists);
  WriteText(path, "x");
  ExistingFile file = InspectFile(path);
  EXPECT_TRUE(file.exists);
  EXPECT_TRUE(file.writable);
  EXPECT_EQ(file.links, 1u);
  EXPECT_TRUE(file.ownedByUser);

  fs::create_hard_link(path, dir_ / "other.cfp");
  EXPECT_EQ(InspectFile(path).links, 2u);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(InspectFile(path).writable);
  // Windows refuses to delete a read-only file, so the write bit is given back.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// Longer and shorter than before: both ways of writing leave exactly the new bytes.
TEST_F(PlatformFilesTest, ReplacingAndOverwritingLeaveExactlyTheNewBytes) {
  const fs::path path = dir_ / "default.cfp";
  // The new content has 256 bytes. Over 3000 old ones, an overwrite that forgot to cut the file
  // would leave a tail of 2744.
  for (const std::string& old : {std::string("short"), std::string(3000, 'o')}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(old.size()) + (inPlace ? " in place" : " replaced"));
      WriteText(path, old);
      const std::string bytes = EveryByteValue();
      if (inPlace) {
        OverwriteInPlace(path, bytes);
      } else {
        ReplaceAtomically(path, bytes);
      }
      EXPECT_EQ(ReadText(path), bytes);
      // The target must be the only entry: a helper file left behind by the replacement would make
      // it 2.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
    }
  }
  // Overwriting needs an existing file and does not create one.
  EXPECT_THROW(OverwriteInPlace(dir_ / "missing.cfp", "x"), IoError);
  EXPECT_THROW(ReplaceAtomically(dir_ / "missing" / "x.cfp", "x"), IoError);
}

}  // namespace
}  // namespace marlin
