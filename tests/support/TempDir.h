#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace marlin::test {

// A fresh empty directory under the system's temporary directory, removed with everything
// in it. Header-only and free of POSIX calls, so that the tests that run on Windows too can
// use it.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("marlin-test-" + std::to_string(random()));
      // create_directory is false when the name is taken: draw another.
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;  // a leftover temporary directory harms no later test
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace marlin::test
