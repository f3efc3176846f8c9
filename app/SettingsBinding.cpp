#include "app/SettingsBinding.h"

#include <stdexcept>
#include <system_error>

#include "platform/FileError.h"

namespace marlin {

SettingsBinding::SettingsBinding(const std::filesystem::path& appDir,
                                 std::function<void(const QString&)> showError)
    : path_(appDir / kFileName), showError_(std::move(showError)) {}

void SettingsBinding::Load(const TSettings& defaults) {
  values_ = defaults;
  try {
    std::error_code error;
    const bool exists = std::filesystem::exists(path_, error);
    if (error) throw FileError("Fehler beim Suchen der Einstellungsdatei", path_, error.value());
    if (!exists) WriteSettings(values_, path_);
    ReadSettings(values_, path_);
    loaded_ = true;
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    showError_(QString::fromUtf8(e.what()));
  }
  // Bounds and a height that no file or screen can make overflow what is computed from them.
  ClampToUsableRanges(values_);
}

void SettingsBinding::Store() {
  if (!loaded_) return;
  try {
    WriteSettings(values_, path_);
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    showError_(QString::fromUtf8(e.what()));
  }
}

}  // namespace marlin
