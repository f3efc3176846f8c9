#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

namespace marlin {

// The path a file dialog chose, as the file system knows it. Windows names files in UTF-16,
// which the path takes whole; the ANSI code page would lose every character it lacks. Other
// systems name files in bytes, which Qt gives back in the locale's encoding.
inline std::filesystem::path PathFromDialog(const QString& chosen) {
#ifdef Q_OS_WIN
  return std::filesystem::path(chosen.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(chosen).toStdString());
#endif
}

}  // namespace marlin
