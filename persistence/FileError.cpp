/*
 * Builds an error text from the action, the quoted path and the reason; the form taking a number
 * wraps it as an errno value and calls the other.
 */
#include "persistence/FileError.h"

#include <string>
#include <system_error>

#include "platform/PathText.h"

namespace marlin {

IoError FileError(std::string_view action, const std::filesystem::path& path, int errorNumber) {
  return FileError(action, path, std::error_code(errorNumber, std::generic_category()));
}

IoError FileError(std::string_view action, const std::filesystem::path& path,
                  std::error_code error) {
  std::string text(action);
  text += " \"";
  text += PathText(path);
  text += "\": ";
  text += error.message();
  return IoError(text);
}

}  // namespace marlin
