#pragma once

#include <cstdio>
#include <memory>

namespace marlin {

// A C stream closed when it goes out of scope, as on an error path. Where a failed close must
// be reported (buffered bytes reach the disk only then), the owner releases the stream and
// closes it itself.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace marlin
