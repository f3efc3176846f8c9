#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "session/TerminalSession.h"

namespace marlin {

// "Sende Datei", "Sende PKG" and typing a text file: the shared file dialog, then the
// session; XMODEM and YMODEM each with a dialog of its own. Whatever the session refuses is
// refused before the dialog opens.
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
    // Runs an XMODEM or YMODEM dialog, set up for its use; the chosen paths, or nullopt when
    // cancelled. The dialog itself when empty.
    std::function<std::optional<QStringList>(QFileDialog&)> runTransferDialog;
    // Where the folders last used for sending and for receiving are kept across restarts
    // (an INI file of its own: the settings file keeps the original program's layout).
    std::filesystem::path foldersFile;
  };

  // The XMODEM send dialog's choice of 1024-byte blocks, found by this name.
  static constexpr const char* kLongBlocksName = "Xmodem1k";

  explicit TransferDialogs(Parts parts);

  void DateiSendeButtonClick();
  void SendePKGButtonClick();
  void TypeTextFileClick();
  void TypeText(const QString& text);
  // The context menu's "XMODEM senden …" and the others.
  void FileTransferClick(FileTransferKind kind);

 private:
  // Runs the dialog listing the files that one of the filters names; all files without one.
  std::optional<std::filesystem::path> RunOpenDialog(const QStringList& filters = {});
  struct TransferChoice {
    std::vector<std::filesystem::path> paths;
    bool longBlocks = false;
  };
  std::optional<TransferChoice> RunTransferDialog(FileTransferKind kind);
  // The name an XMODEM receive should suggest: the file the target's command line on the
  // screen sends ("XSEND NAME", "sx NAME"), else the last one sent from here.
  QString SuggestedName();
  QString RememberedFolder(bool sending) const;
  void RememberFolder(bool sending, const std::filesystem::path& folder);
  bool RememberedLongBlocks() const;
  void RememberLongBlocks(bool on);
  // Stores one choice in the folders file; a failure is shown.
  void Remember(const QString& key, const QVariant& value);
  void AfterDialog();
  // Runs a file operation; a failure is shown and the program goes on. True on success.
  bool ReportIoErrors(const std::function<void()>& operation);

  Parts parts_;
  QString lastSentName_;
};

}  // namespace marlin
