#include "persistence/FileError.h"

#include <string>
#include <system_error>

namespace marlin {

IoError FileError(std::string_view action, const std::filesystem::path& path, int errorNumber) {
  std::string text(action);
  text += " \"";
  text += path.string();
  text += "\": ";
  text += std::generic_category().message(errorNumber);
  return IoError(text);
}

}  // namespace marlin
