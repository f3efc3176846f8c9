#pragma once

#include <QString>
#include <filesystem>
#include <functional>

#include "persistence/Settings.h"

namespace marlin {

// "default.cfp": the settings the window starts from and writes back. A file that start-up
// could not read is never written, so a failed start cannot replace the user's settings
// with defaults.
class SettingsBinding {
 public:
  // Reports a failed file operation to the user.
  SettingsBinding(const std::filesystem::path& appDir,
                  std::function<void(const QString&)> showError);

  // Starts from defaults, writes them where no file exists, then reads the file over them.
  void Load(const TSettings& defaults);
  // Writes the settings, if start-up read them.
  void Store();

  TSettings& Values() { return values_; }
  const TSettings& Values() const { return values_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::function<void(const QString&)> showError_;
  TSettings values_;
  bool loaded_ = false;
};

}  // namespace marlin
