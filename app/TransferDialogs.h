#pragma once

#include <QFileDialog>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/TransferKinds.h"
#include "session/TerminalSession.h"
#include "transfer/ZmodemStart.h"

namespace marlin {

// "Sende Datei", "Sende PKG" and typing a text file: the shared file dialog, then the
// session; each protocol of the transfer table with a dialog of its own; ZMODEM started by
// the target; files dropped on the screen. Whatever the session refuses is refused before
// the dialog opens.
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
    // Runs a transfer's dialog, set up for its use; the chosen paths, or nullopt when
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
  // The context menu's "XMODEM senden …" and the others, and "Sende Datei": the dialog, then
  // the session, which refuses as it would before the dialog opens.
  void FileTransferClick(const TransferDirection& direction);

  // Whether a ZMODEM program on the other side that announces itself is acted on: a sender
  // by a receive into the folder last used for receiving, a receiver by the ZMODEM send
  // dialog. Both on until switched off; kept in the folders file.
  bool LooksFor(zmodem::Announce who) const;
  void SetLooksFor(zmodem::Announce who, bool on);
  // At the display tick: acts on what was announced since the last one.
  void AutoStart();

  // Files dropped on the screen: a menu of the protocols that send, whose choice starts the
  // send as the screen menu's entry would, without a dialog. One that sends one file only is
  // not offered for several.
  void FilesDropped(const QStringList& paths, const QPoint& globalPos);
  // Its name for tests.
  static constexpr const char* kDropMenuName = "DropMenu";

 private:
  // Runs the dialog listing the files that one of the filters names; all files without one.
  std::optional<std::filesystem::path> RunOpenDialog(const QStringList& filters = {});
  std::optional<TransferChoice> RunTransferDialog(const TransferDirection& direction);
  // Starts what was chosen; a file that cannot be read is shown.
  void Start(const TransferDirection& direction, TransferChoice choice);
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
  void ReceiveAnnounced();
  // The send dialog, for a receiver that waits; declined, the receiver is cancelled, so it
  // stops asking.
  void OfferSend();
  // Runs a file operation; a failure is shown and the program goes on. True on success.
  bool ReportIoErrors(const std::function<void()>& operation);

  Parts parts_;
  QString lastSentName_;
  bool offering_ = false;  // the send dialog is open for a receiver that announced itself
  QMenu dropMenu_;
};

}  // namespace marlin
