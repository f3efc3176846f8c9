#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "session/TerminalSession.h"

namespace marlin {

// "Sende Datei", "Sende PKG" and typing a text file: the shared file dialog, then the
// session. Whatever the session refuses is refused before the dialog opens.
class TransferDialogs {
 public:
  struct Parts {
    QWidget& window;
    QFileDialog& dialog;
    TerminalSession& session;
    std::function<void()> focusSink;
    // Runs the dialog; the chosen file's path, or nullopt when cancelled. The dialog itself
    // when empty.
    std::function<std::optional<QString>(QFileDialog&)> runDialog;
    std::function<void(const QString&)> showError;
  };

  explicit TransferDialogs(Parts parts);

  void DateiSendeButtonClick();
  void SendePKGButtonClick();
  void TypeTextFileClick();
  void TypeText(const QString& text);

 private:
  // Runs the dialog listing the files that one of the filters names; all files without one.
  std::optional<std::filesystem::path> RunOpenDialog(const QStringList& filters = {});
  // Runs a file operation; a failure is shown and the program goes on. True on success.
  bool ReportIoErrors(const std::function<void()>& operation);

  Parts parts_;
};

}  // namespace marlin
