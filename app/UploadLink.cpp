/*
 * Connects an upload to the window: bytes join the port writer's queue, while status texts and the
 * abort question go to the user.
 */
#include "app/UploadLink.h"

#include <QMessageBox>
#include <thread>

namespace marlin {

bool UploadLink::SendBytes(std::string_view bytes) {
  return parts_.writer.Enqueue(bytes);
}

void UploadLink::SetStatus(std::string_view text) {
  // Each byte becomes one character, so text in UTF-8 would show its umlauts as two.
  parts_.status.setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void UploadLink::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool UploadLink::AskToAbort() {
  const QString question = QString::fromUtf8("Übertragung läuft – abbrechen?");
  if (parts_.confirm) return parts_.confirm(question);
  return QMessageBox::question(&parts_.window, parts_.window.windowTitle(), question) ==
         QMessageBox::Yes;
}

}  // namespace marlin
