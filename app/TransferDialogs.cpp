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
  // A completion list that the dialog's name field opened can outlive the dialog and keep
  // the keyboard; the keys typed next belong to the target.
  while (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
  parts_.window.activateWindow();
  if (!chosen) return std::nullopt;
  return PathFromDialog(*chosen);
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

void TransferDialogs::TypeText(const QString& text) {
  parts_.session.TypeText(text.toStdU16String());
}

}  // namespace marlin
