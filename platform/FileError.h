#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/IoError.h"

namespace marlin {

// The error for a failed system call on a file: names the action, the file and the
// system's reason, e.g. `cannot write "/home/u/default.cfp": No space left on device`.
IoError FileError(std::string_view action, const std::filesystem::path& path, int errorNumber);
// The same for a reason in another category than errno's, such as a Windows error code.
IoError FileError(std::string_view action, const std::filesystem::path& path,
                  std::error_code error);

}  // namespace marlin
