#include "app/TransferDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <optional>
#include <stdexcept>

#include "app/DialogPath.h"
#include "platform/PathText.h"
#include "terminal/LineText.h"
#include "transfer/XmodemFrame.h"

namespace marlin {

namespace {

const QString kPackageFilter = QStringLiteral("Pakete (*.pkg)");
const QString kAllFilesFilter = QStringLiteral("Alle Dateien (*)");
const QString kSendFolderKey = QStringLiteral("Ordner/senden");
const QString kReceiveFolderKey = QStringLiteral("Ordner/empfangen");
const QString kLongBlocksKey = QStringLiteral("XMODEM/1K");
const QString kAutoReceiveKey = QStringLiteral("ZMODEM/Empfang-automatisch");
const QString kOfferSendKey = QStringLiteral("ZMODEM/Senden-anbieten");
// Where to switch the starts off, for the tooltip of the text that tells of one.
constexpr const char* kSwitchedOffWhere = "abschaltbar im Menü des Bildschirms";
// The screen rows looked at, from the cursor's up, for the command that sends a file.
constexpr int kCommandRows = 3;

QString PathString(const std::filesystem::path& path) {
  return QString::fromUtf8(PathText(path));
}

const QString& AnnounceKey(zmodem::Announce who) {
  return who == zmodem::Announce::kSender ? kAutoReceiveKey : kOfferSendKey;
}

}  // namespace

TransferDialogs::TransferDialogs(Parts parts)
    : parts_(std::move(parts)), dropMenu_(&parts_.window) {
  dropMenu_.setObjectName(kDropMenuName);
  parts_.session.LookForZmodem(
      {LooksFor(zmodem::Announce::kSender), LooksFor(zmodem::Announce::kReceiver)});
}

std::optional<std::filesystem::path> TransferDialogs::RunOpenDialog(const QStringList& filters) {
  QFileDialog& dialog = parts_.dialog;
  dialog.setNameFilters(filters.isEmpty() ? QStringList{kAllFilesFilter} : filters);
  std::optional<QString> chosen;
  if (parts_.runDialog) {
    chosen = parts_.runDialog(dialog);
  } else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosen = dialog.selectedFiles().front();
  }
  AfterDialog();
  if (!chosen) return std::nullopt;
  return PathFromDialog(*chosen);
}

// A completion list that the dialog's name field opened can outlive the dialog and keep the
// keyboard; the keys typed next belong to the target.
void TransferDialogs::AfterDialog() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
  parts_.window.activateWindow();
}

// A dialog of its own for each, starting in the folder last used for its direction (where
// the shared one is the first time), so none of them changes what "Sende Datei" shows next.
std::optional<TransferChoice> TransferDialogs::RunTransferDialog(
    const TransferDirection& direction) {
  QString start = RememberedFolder(direction.sending);
  if (start.isEmpty()) start = parts_.dialog.directory().absolutePath();
  QFileDialog dialog(&parts_.window, QString::fromUtf8(direction.dialogTitle), start);
  dialog.setFileMode(direction.dialogMode);
  if (direction.IntoFolder()) dialog.setOption(QFileDialog::ShowDirsOnly);
  if (direction.saveDialog) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(SuggestedName());
  }
  QCheckBox longBlocks(QString::fromUtf8("1024-Byte-Blöcke (XMODEM-1K)"));
  if (direction.longBlocksChoice) {
    // The choice sits in the dialog's own layout, which only Qt's dialog has.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    longBlocks.setObjectName(kLongBlocksName);
    longBlocks.setChecked(RememberedLongBlocks());
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      grid->addWidget(&longBlocks, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  std::optional<QStringList> chosen;
  if (parts_.runTransferDialog) {
    chosen = parts_.runTransferDialog(dialog);
  } else if (dialog.exec() == QDialog::Accepted) {
    chosen = dialog.selectedFiles();
  }
  AfterDialog();
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  TransferChoice choice;
  for (const QString& path : *chosen) choice.paths.push_back(PathFromDialog(path));
  choice.longBlocks = direction.longBlocksChoice && longBlocks.isChecked();
  const std::filesystem::path& first = choice.paths.front();
  RememberFolder(direction.sending, direction.IntoFolder() ? first : first.parent_path());
  if (direction.longBlocksChoice) RememberLongBlocks(choice.longBlocks);
  return choice;
}

QString TransferDialogs::SuggestedName() {
  static const QRegularExpression command(
      QStringLiteral("(?:^|[\\s>])(?:[A-Za-z]*SEND|sx|sb)\\s+(\\S+)\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  const std::optional<QString> named =
      parts_.session.Grid().With([](const ScreenGrid& grid) -> std::optional<QString> {
        for (int row = grid.CursorRow; row >= 0 && row > grid.CursorRow - kCommandRows; --row) {
          const QString line =
              QString::fromStdU16String(
                  LinesText(grid, CellPos{0, row}, CellPos{ScreenGrid::kColumns - 1, row}))
                  .trimmed();
          const QRegularExpressionMatch match = command.match(line);
          if (match.hasMatch()) return match.captured(1);
        }
        return std::nullopt;
      });
  if (named) return *named;
  return lastSentName_;
}

QString TransferDialogs::RememberedFolder(bool sending) const {
  if (parts_.foldersFile.empty()) return {};
  const QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  return stored.value(sending ? kSendFolderKey : kReceiveFolderKey).toString();
}

void TransferDialogs::RememberFolder(bool sending, const std::filesystem::path& folder) {
  Remember(sending ? kSendFolderKey : kReceiveFolderKey, PathString(folder));
}

void TransferDialogs::Remember(const QString& key, const QVariant& value) {
  if (parts_.foldersFile.empty()) return;
  QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  stored.setValue(key, value);
  stored.sync();
  if (stored.status() != QSettings::NoError) {
    parts_.showError(QString::fromUtf8("Die Wahl lässt sich nicht speichern in ") +
                     PathString(parts_.foldersFile));
  }
}

bool TransferDialogs::RememberedLongBlocks() const {
  if (parts_.foldersFile.empty()) return false;
  const QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  return stored.value(kLongBlocksKey, false).toBool();
}

void TransferDialogs::RememberLongBlocks(bool on) {
  Remember(kLongBlocksKey, on);
}

bool TransferDialogs::ReportIoErrors(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    // An IoError above all; nothing may leave a handler: Qt cannot pass an exception through
    // its event loop.
    parts_.showError(QString::fromUtf8(e.what()));
    return false;
  }
}

void TransferDialogs::DateiSendeButtonClick() {
  FileTransferClick(*FindTransferProtocol(kHexUploadName).send);
}

void TransferDialogs::SendePKGButtonClick() {
  if (parts_.session.RefusesUpload()) return;
  // Stays set for every later use of the shared dialog, "Sende Datei" included.
  parts_.dialog.setDefaultSuffix("pkg");
  const std::optional<std::filesystem::path> path =
      RunOpenDialog({kPackageFilter, kAllFilesFilter});
  if (!path) {
    parts_.focusSink();
    return;
  }
  ReportIoErrors([&] { parts_.session.SendPackage(*path); });
}

void TransferDialogs::TypeTextFileClick() {
  // A second paste only cancels the running one.
  if (parts_.session.CurrentTyping().Running()) {
    parts_.session.CancelTransfer();
    return;
  }
  if (parts_.session.RefusesTyping()) return;
  const std::optional<std::filesystem::path> path = RunOpenDialog();
  parts_.focusSink();
  if (path) ReportIoErrors([&] { parts_.session.TypeFile(*path); });
}

void TransferDialogs::FileTransferClick(const TransferDirection& direction) {
  if (direction.refuses(parts_.session)) return;
  std::optional<TransferChoice> choice;
  if (direction.dialogTitle != nullptr) {
    choice = RunTransferDialog(direction);
  } else if (std::optional<std::filesystem::path> path = RunOpenDialog()) {
    choice = TransferChoice{{std::move(*path)}};
  }
  if (choice) Start(direction, std::move(*choice));
  parts_.focusSink();
}

void TransferDialogs::Start(const TransferDirection& direction, TransferChoice choice) {
  if (direction.sending) lastSentName_ = PathString(choice.paths.back().filename());
  ReportIoErrors([&] { direction.start(parts_.session, choice); });
}

void TransferDialogs::TypeText(const QString& text) {
  parts_.session.TypeText(text.toStdU16String());
}

bool TransferDialogs::LooksFor(zmodem::Announce who) const {
  if (parts_.foldersFile.empty()) return true;
  const QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  return stored.value(AnnounceKey(who), true).toBool();
}

void TransferDialogs::SetLooksFor(zmodem::Announce who, bool on) {
  Remember(AnnounceKey(who), on);
  zmodem::Announcements looked{LooksFor(zmodem::Announce::kSender),
                               LooksFor(zmodem::Announce::kReceiver)};
  (who == zmodem::Announce::kSender ? looked.sender : looked.receiver) = on;
  parts_.session.LookForZmodem(looked);
}

void TransferDialogs::AutoStart() {
  const std::optional<zmodem::Announce> announced = parts_.session.TakeZmodemAnnounced();
  // Whatever the user started meanwhile goes on; a receiver that repeats itself while its
  // dialog is open is already being answered.
  if (!announced || offering_ || parts_.session.TransferRunning()) return;
  if (*announced == zmodem::Announce::kSender) {
    ReceiveAnnounced();
  } else {
    // Not from inside the display tick that found it: the dialog runs an event loop.
    offering_ = true;
    QTimer::singleShot(0, &parts_.window, [this] { OfferSend(); });
  }
}

void TransferDialogs::ReceiveAnnounced() {
  QString folder = RememberedFolder(false);
  if (folder.isEmpty()) folder = parts_.dialog.directory().absolutePath();
  TerminalSession& session = parts_.session;
  Start(*FindTransferProtocol(kZmodemName).receive, TransferChoice{{PathFromDialog(folder)}});
  if (!session.FileTransferRunning()) return;
  session.Answer("ZMODEM-Empfang automatisch gestartet",
                 "Dateien nach " + folder.toStdString() + "; " + kSwitchedOffWhere);
}

void TransferDialogs::OfferSend() {
  TerminalSession& session = parts_.session;
  if (session.RefusesFileTransfer()) {
    offering_ = false;
    return;
  }
  session.Answer("ZMODEM: Gegenseite wartet auf Dateien", kSwitchedOffWhere);
  const TransferDirection& send = *FindTransferProtocol(kZmodemName).send;
  std::optional<TransferChoice> choice = RunTransferDialog(send);
  offering_ = false;
  parts_.focusSink();
  if (!choice) {
    session.Key(std::string(xmodem::kCancelBytes, static_cast<char>(xmodem::kCan)));
    session.Answer("ZMODEM: Senden abgelehnt, Gegenseite abgebrochen");
    return;
  }
  Start(send, std::move(*choice));
}

void TransferDialogs::FilesDropped(const QStringList& paths, const QPoint& globalPos) {
  std::vector<std::filesystem::path> files;
  for (const QString& path : paths) files.push_back(PathFromDialog(path));
  dropMenu_.clear();
  for (const TransferProtocol& protocol : TransferProtocols()) {
    if (!protocol.send) continue;
    const TransferDirection& send = *protocol.send;
    QAction* action = dropMenu_.addAction(QString::fromUtf8(protocol.name));
    action->setEnabled(send.Batch() || files.size() == 1);
    QObject::connect(action, &QAction::triggered, &dropMenu_, [this, &send, files] {
      if (!send.refuses(parts_.session)) {
        Start(send, TransferChoice{files, send.longBlocksChoice && RememberedLongBlocks()});
      }
      parts_.focusSink();
    });
  }
  dropMenu_.popup(globalPos);
}

}  // namespace marlin
