#include "persistence/DataDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "persistence/IoError.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DataDirTest : public testing::Test {
 protected:
  DataDirTest() {
    std::string pattern = (fs::temp_directory_path() / "marlin-data-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~DataDirTest() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(DataDirTest, WritableProgramDirIsUsed) {
  EnvVar xdg("XDG_DATA_HOME", (root_ / "xdg").c_str());
  EXPECT_EQ(ResolveDataDir(root_), root_);
  EXPECT_FALSE(fs::exists(root_ / "xdg"));
}

// A program directory in which no file can be created (here: one that does not exist;
// tests run as root, for whom permission bits do not block) falls back to the user's.
TEST_F(DataDirTest, UnwritableProgramDirFallsBackToXdgDataHome) {
  EnvVar xdg("XDG_DATA_HOME", (root_ / "xdg").c_str());
  const fs::path dir = ResolveDataDir(root_ / "missing");
  EXPECT_EQ(dir, root_ / "xdg" / "marlin");
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(DataDirTest, HomeDefaultWithoutUsableXdgDataHome) {
  EnvVar home("HOME", root_.c_str());
  for (const char* xdgValue : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    EnvVar xdg("XDG_DATA_HOME", xdgValue);
    const fs::path dir = UserDataDir();
    EXPECT_EQ(dir, root_ / ".local" / "share" / "marlin");
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

TEST_F(DataDirTest, UncreatableUserDirThrows) {
  const fs::path file = root_ / "a-file";
  std::ofstream(file) << "x";
  EnvVar xdg("XDG_DATA_HOME", file.c_str());
  try {
    UserDataDir();
    FAIL() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

TEST(DataDirProgram, IsTheRunningBinarysDirectory) {
  const fs::path dir = ProgramDir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::exists(dir / "marlin_unit_tests")) << dir;
}

}  // namespace
}  // namespace marlin
