#include "app/TransferDialogs.h"

#include <QApplication>
#include <stdexcept>

#include "app/DialogPath.h"

namespace marlin {

namespace {

const QString kPackageFilter = QStringLiteral("Pakete (*.pkg)");
const QString kAllFilesFilter = QStringLiteral("Alle Dateien (*)");

}  // namespace

TransferDialogs::TransferDialogs(Parts parts) : parts_(std::move(parts)) {}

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

// A dialog of its own for each, starting where the shared one is, so none of them changes
// what "Sende Datei" shows next.
std::optional<std::vector<std::filesystem::path>> TransferDialogs::RunTransferDialog(
    FileTransferKind kind) {
  QFileDialog dialog(&parts_.window, {}, parts_.dialog.directory().absolutePath());
  switch (kind) {
    case FileTransferKind::kXmodemSend:
      dialog.setWindowTitle(QStringLiteral("XMODEM: Datei senden"));
      dialog.setFileMode(QFileDialog::ExistingFile);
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
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const QString& path : *chosen) paths.push_back(PathFromDialog(path));
  return paths;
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

void TransferDialogs::FileTransferClick(FileTransferKind kind) {
  if (parts_.session.RefusesFileTransfer()) return;
  std::optional<std::vector<std::filesystem::path>> paths = RunTransferDialog(kind);
  parts_.focusSink();
  if (!paths) return;
  switch (kind) {
    case FileTransferKind::kXmodemSend:
      parts_.session.XmodemSend(paths->front());
      break;
    case FileTransferKind::kXmodemReceive:
      parts_.session.XmodemReceive(paths->front());
      break;
    case FileTransferKind::kYmodemSend:
      parts_.session.YmodemSend(std::move(*paths));
      break;
    case FileTransferKind::kYmodemReceive:
      parts_.session.YmodemReceive(paths->front());
      break;
  }
}

void TransferDialogs::TypeText(const QString& text) {
  parts_.session.TypeText(text.toStdU16String());
}

}  // namespace marlin
