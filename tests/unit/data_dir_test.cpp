#include "persistence/DataDir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/IoError.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kUserDataVariable = "APPDATA";
#else
constexpr const char* kUserDataVariable = "XDG_DATA_HOME";
#endif

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~EnvVar() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#ifdef _WIN32
    ::_putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

class DataDirTest : public testing::Test {
 protected:
  DataDirTest()
      : root_(temp_.Path()), userData_(kUserDataVariable, (root_ / "user").string().c_str()) {}

  test::TempDir temp_;
  fs::path root_;
  EnvVar userData_;
};

TEST_F(DataDirTest, OwnWritableProgramDirIsUsed) {
  EXPECT_EQ(ResolveDataDir(root_), root_);
  EXPECT_FALSE(fs::exists(root_ / "user"));
}

// An installed program keeps its data per user: a directory in which no file can be
// created (here one that does not exist) or one under a system prefix.
TEST_F(DataDirTest, InstalledProgramUsesThePerUserDir) {
  fs::create_directories(root_ / "prefix" / "bin");
  const struct {
    fs::path programDir;
    std::vector<fs::path> prefixes;
  } cases[] = {
      {root_ / "missing", {}},
      {root_ / "prefix" / "bin", {root_ / "prefix"}},
      {root_ / "prefix" / "bin", {root_ / "prefix" / ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.programDir.string());
    const fs::path dir = ResolveDataDir(c.programDir, c.prefixes);
    EXPECT_EQ(dir, root_ / "user" / "marlin");
    EXPECT_TRUE(fs::is_directory(dir));
  }
  // Whole names only: a prefix is no prefix of a longer sibling's name.
  fs::create_directories(root_ / "prefixed");
  EXPECT_EQ(ResolveDataDir(root_ / "prefixed", {root_ / "prefix"}), root_ / "prefixed");
}

TEST_F(DataDirTest, UncreatableUserDirThrows) {
  const fs::path file = root_ / "a-file";
  std::ofstream(file) << "x";
  EnvVar userData(kUserDataVariable, file.string().c_str());
  try {
    UserDataDir();
    FAIL() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

// The links of the program's ports/ folder count where the data lives elsewhere.
TEST_F(DataDirTest, PortsDirsFallBackToTheProgramsOnlyWhenDataLivesElsewhere) {
  const PortsDirs same = PortsDirsFor(root_, root_);
  EXPECT_EQ(same.first, root_ / "ports");
  EXPECT_TRUE(same.fallback.empty());
  const PortsDirs apart = PortsDirsFor(root_ / "user", root_ / "bin");
  EXPECT_EQ(apart.first, root_ / "user" / "ports");
  EXPECT_EQ(apart.fallback, root_ / "bin" / "ports");
}

TEST(DataDirProgram, IsTheRunningBinarysDirectory) {
  const fs::path program = ProgramFile();
  EXPECT_TRUE(program.is_absolute());
  EXPECT_EQ(program.stem(), "marlin_unit_tests");
  EXPECT_EQ(ProgramDir(), program.parent_path());
  EXPECT_TRUE(fs::exists(program)) << program;
}

#ifndef _WIN32
TEST_F(DataDirTest, HomeDefaultWithoutUsableXdgDataHome) {
  EnvVar home("HOME", root_.c_str());
  for (const char* xdgValue : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    EnvVar xdg("XDG_DATA_HOME", xdgValue);
    const fs::path dir = UserDataDir();
    EXPECT_EQ(dir, root_ / ".local" / "share" / "marlin");
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

// Installed under /usr, a program run as root (to reach a serial device) must not write
// beside itself, though root may; a directory that others own is not the user's own, even
// when everyone may write in it.
TEST_F(DataDirTest, SystemDirsAreNotTheUsersOwn) {
  std::vector<fs::path> notOwn = {"/usr/bin"};
  if (::geteuid() == 0) {
    const fs::path others = root_ / "others";
    fs::create_directory(others);
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(others.c_str(), kNobody, kNobody), 0);
    fs::permissions(others, fs::perms::all);
    notOwn.push_back(others);
  } else {
    notOwn.push_back("/tmp");
  }
  for (const fs::path& programDir : notOwn) {
    SCOPED_TRACE(programDir);
    EXPECT_EQ(ResolveDataDir(programDir), root_ / "user" / "marlin");
  }
}
#endif

}  // namespace
}  // namespace marlin
