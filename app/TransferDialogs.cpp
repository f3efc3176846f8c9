/*
 * Takes a click from the choice of a file to the start of a transfer. The click handlers ask the
 * session whether it refuses, run a dialog and hand the chosen paths to the session. The shared
 * dialog serves the uploads and the typing of a text file; RunTransferDialog builds a fresh one
 * for XMODEM and YMODEM. Folders and the block size are kept in an INI file that is opened anew
 * for each access, while lastSentName_ lives only in memory. An empty foldersFile turns the
 * remembering off.
 */
#include "app/TransferDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QRegularExpression>
#include <QSettings>
#include <optional>
#include <stdexcept>

#include "app/DialogPath.h"
#include "platform/PathText.h"
#include "terminal/LineText.h"

namespace marlin {

namespace {

const QString kPackageFilter = QStringLiteral("Pakete (*.pkg)");
const QString kAllFilesFilter = QStringLiteral("Alle Dateien (*)");
const QString kSendFolderKey = QStringLiteral("Ordner/senden");
const QString kReceiveFolderKey = QStringLiteral("Ordner/empfangen");
const QString kLongBlocksKey = QStringLiteral("XMODEM/1K");
// The screen rows looked at, from the cursor's up, for the command that sends a file.
constexpr int kCommandRows = 3;

// Decides which folder key a kind uses and whether its file name becomes lastSentName_.
bool Sends(FileTransferKind kind) {
  return kind == FileTransferKind::kXmodemSend || kind == FileTransferKind::kYmodemSend;
}

QString PathString(const std::filesystem::path& path) {
  return QString::fromUtf8(PathText(path));
}

}  // namespace

// The parts hold references, so the window, the dialog and the session must outlive this object.
TransferDialogs::TransferDialogs(Parts parts) : parts_(std::move(parts)) {}

std::optional<std::filesystem::path> TransferDialogs::RunOpenDialog(const QStringList& filters) {
  QFileDialog& dialog = parts_.dialog;
  // The dialog is shared and keeps its filters between uses, so they are set every time; otherwise
  // the package filter would still be there for the next "Sende Datei".
  dialog.setNameFilters(filters.isEmpty() ? QStringList{kAllFilesFilter} : filters);
  std::optional<QString> chosen;
  if (parts_.runDialog) {
    chosen = parts_.runDialog(dialog);
  } else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosen = dialog.selectedFiles().front();
  }
  // Runs after a cancelled dialog too, since that can leave a popup behind as well.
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
std::optional<TransferDialogs::TransferChoice> TransferDialogs::RunTransferDialog(
    FileTransferKind kind) {
  QString start = RememberedFolder(Sends(kind));
  if (start.isEmpty()) start = parts_.dialog.directory().absolutePath();
  QFileDialog dialog(&parts_.window, {}, start);
  // Made for every kind, but put into the dialog only for an XMODEM send. Declared after the
  // dialog, it is destroyed first and leaves its parent; in the other order the dialog would
  // delete an object on the stack.
  QCheckBox longBlocks(QString::fromUtf8("1024-Byte-Blöcke (XMODEM-1K)"));
  switch (kind) {
    case FileTransferKind::kXmodemSend:
      dialog.setWindowTitle(QStringLiteral("XMODEM: Datei senden"));
      dialog.setFileMode(QFileDialog::ExistingFile);
      // The choice sits in the dialog's own layout, which only Qt's dialog has.
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      longBlocks.setObjectName(kLongBlocksName);
      longBlocks.setChecked(RememberedLongBlocks());
      // Adds a row below the last one, across all columns: with 4 rows, numbered 0 to 3,
      // rowCount() is 4, the first free row.
      if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(&longBlocks, grid->rowCount(), 0, 1, grid->columnCount());
      }
      break;
    case FileTransferKind::kYmodemSend:
      dialog.setWindowTitle(QStringLiteral("YMODEM: Dateien senden"));
      dialog.setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileTransferKind::kXmodemReceive:
      // A save dialog asks before it lets an existing file be chosen.
      dialog.setWindowTitle(QStringLiteral("XMODEM: Empfangene Datei speichern unter"));
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      dialog.selectFile(SuggestedName());
      break;
    case FileTransferKind::kYmodemReceive:
      dialog.setWindowTitle(QStringLiteral("YMODEM: Ordner für empfangene Dateien"));
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  std::optional<QStringList> chosen;
  if (parts_.runTransferDialog) {
    chosen = parts_.runTransferDialog(dialog);
  } else if (dialog.exec() == QDialog::Accepted) {
    chosen = dialog.selectedFiles();
  }
  AfterDialog();
  // Past this point there is at least one path, which front() below relies on.
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  TransferChoice choice;
  for (const QString& path : *chosen) choice.paths.push_back(PathFromDialog(path));
  choice.longBlocks = kind == FileTransferKind::kXmodemSend && longBlocks.isChecked();
  const std::filesystem::path& first = choice.paths.front();
  // Stored as soon as the choice is made, so a transfer that fails later still counts. A YMODEM
  // receive chose the folder itself; for the others it is the parent, so /data/a.bin gives /data.
  RememberFolder(Sends(kind),
                 kind == FileTransferKind::kYmodemReceive ? first : first.parent_path());
  // The other dialogs do not offer the choice; storing theirs would reset the remembered one to
  // false.
  if (kind == FileTransferKind::kXmodemSend) RememberLongBlocks(choice.longBlocks);
  return choice;
}

QString TransferDialogs::SuggestedName() {
  // Wants the command at the start of the line or after a blank or a prompt's ">", then exactly
  // one name up to the line's end. "A>XSEND TEST.TXT" gives TEST.TXT; "sb one two" gives nothing,
  // as two names follow. Upper and lower case count the same.
  static const QRegularExpression command(
      QStringLiteral("(?:^|[\\s>])(?:[A-Za-z]*SEND|sx|sb)\\s+(\\S+)\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  const std::optional<QString> named =
      parts_.session.Grid().With([](const ScreenGrid& grid) -> std::optional<QString> {
        // Goes upwards, so the match nearest the cursor wins. With the cursor in row 10 it reads
        // rows 10, 9 and 8; in row 1 only rows 1 and 0, as the first condition stops it at the top
        // of the screen.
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
  // Empty until something has been sent, so the dialog may get no name at all.
  return lastSentName_;
}

QString TransferDialogs::RememberedFolder(bool sending) const {
  if (parts_.foldersFile.empty()) return {};
  const QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  // A missing key reads as an empty string, which makes RunTransferDialog fall back to the shared
  // dialog's folder.
  return stored.value(sending ? kSendFolderKey : kReceiveFolderKey).toString();
}

void TransferDialogs::RememberFolder(bool sending, const std::filesystem::path& folder) {
  Remember(sending ? kSendFolderKey : kReceiveFolderKey, PathString(folder));
}

void TransferDialogs::Remember(const QString& key, const QVariant& value) {
  if (parts_.foldersFile.empty()) return;
  QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  stored.setValue(key, value);
  // Writes at once; without it status() could not yet tell of a file that cannot be written, and
  // the failure would go unreported.
  stored.sync();
  if (stored.status() != QSettings::NoError) {
    parts_.showError(QString::fromUtf8("Die Wahl lässt sich nicht speichern in ") +
                     PathString(parts_.foldersFile));
  }
}

bool TransferDialogs::RememberedLongBlocks() const {
  if (parts_.foldersFile.empty()) return false;
  const QSettings stored(PathString(parts_.foldersFile), QSettings::IniFormat);
  // Short blocks are the default until a choice has been stored.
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
  if (parts_.session.RefusesUpload()) return;
  const std::optional<std::filesystem::path> path = RunOpenDialog();
  if (!path) {
    parts_.focusSink();
    return;
  }
  if (ReportIoErrors([&] { parts_.session.SendFile(*path); })) parts_.focusSink();
}

void TransferDialogs::SendePKGButtonClick() {
  if (parts_.session.RefusesUpload()) return;
  // Stays set for every later use of the shared dialog, "Sende Datei" included.
  parts_.dialog.setDefaultSuffix("pkg");
  // The package filter comes first because the dialog starts with the first of its filters.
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
  // Before the path is looked at, so the focus goes back after a cancelled dialog too.
  parts_.focusSink();
  if (path) ReportIoErrors([&] { parts_.session.TypeFile(*path); });
}

void TransferDialogs::FileTransferClick(FileTransferKind kind) {
  if (parts_.session.RefusesFileTransfer()) return;
  std::optional<TransferChoice> choice = RunTransferDialog(kind);
  parts_.focusSink();
  if (!choice) return;
  std::vector<std::filesystem::path>& paths = choice->paths;
  // Must come before the switch, since YmodemSend moves the paths away. The last file of a batch
  // counts, without its folder: a.bin and b.bin leave b.bin for SuggestedName.
  if (Sends(kind)) lastSentName_ = PathString(paths.back().filename());
  switch (kind) {
    case FileTransferKind::kXmodemSend:
      parts_.session.XmodemSend(
          paths.front(), choice->longBlocks ? xmodem::BlockSize::kLong : xmodem::BlockSize::kShort);
      break;
    case FileTransferKind::kXmodemReceive:
      parts_.session.XmodemReceive(paths.front());
      break;
    case FileTransferKind::kYmodemSend:
      parts_.session.YmodemSend(std::move(paths));
      break;
    case FileTransferKind::kYmodemReceive:
      parts_.session.YmodemReceive(paths.front());
      break;
  }
}

void TransferDialogs::TypeText(const QString& text) {
  parts_.session.TypeText(text.toStdU16String());
}

}  // namespace marlin
