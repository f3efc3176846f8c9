#include "app/SettingsBinding.h"

#include <system_error>

#include "persistence/FileError.h"
#include "persistence/IoError.h"

namespace marlin {

SettingsBinding::SettingsBinding(const std::filesystem::path& appDir,
                                 std::function<void(const QString&)> showError)
    : path_(appDir / kFileName), showError_(std::move(showError)) {}

void SettingsBinding::Load(const TSettings& defaults) {
  values_ = defaults;
  try {
    std::error_code error;
    const bool exists = std::filesystem::exists(path_, error);
    if (error) throw FileError("cannot look for settings file", path_, error.value());
    if (!exists) WriteSettings(values_, path_);
    ReadSettings(values_, path_);
    loaded_ = true;
  } catch (const IoError& e) {
    showError_(QString::fromUtf8(e.what()));
  }
}

void SettingsBinding::Store() {
  if (!loaded_) return;
  try {
    WriteSettings(values_, path_);
  } catch (const IoError& e) {
    showError_(QString::fromUtf8(e.what()));
  }
}

}  // namespace marlin
