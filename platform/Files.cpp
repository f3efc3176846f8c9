/*
 * Turns a link path into that of its final target, taking lookup failures as error codes, not
 * exceptions.
 */
#include "platform/Files.h"

#include <system_error>

namespace marlin {

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

}  // namespace marlin
