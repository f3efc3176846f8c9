#include "app/LineTools.h"

#include <QEvent>
#include <exception>

#include "app/CaptureDialog.h"

namespace marlin {

LineTools::LineTools(LineToolsParts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      macros_(parts_.dataDir / kMacroFileName),
      monitor_(parts_.tap) {
  try {
    macros_.Load();
  } catch (const std::exception& e) {  // an IoError above all: the keys then send nothing
    parts_.showError(QString::fromUtf8(e.what()));
  }
  ShowMacros();
  parts_.keys.UseMacros(macros_);
  connect(&parts_.selection, &SelectionController::MacroDialogRequested, this,
          &LineTools::EditMacros);
  connect(&parts_.selection, &SelectionController::HexMonitorRequested, this,
          &LineTools::OpenHexMonitor);
  connect(&parts_.selection, &SelectionController::CaptureRequested, this, &LineTools::EditCapture);
  connect(&flush_, &QTimer::timeout, this, &LineTools::FlushCapture);
  flush_.setInterval(kCaptureFlush);
  parts_.window.installEventFilter(this);
}

bool LineTools::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &parts_.window && event->type() == QEvent::Close) monitor_.close();
  return QObject::eventFilter(watched, event);
}

void LineTools::OpenHexMonitor() {
  monitor_.OpenBeside(parts_.window);
}

void LineTools::EditCapture() {
  CaptureDialog dialog(parts_.tap.Capture(), parts_.dataDir / kCaptureFileName, parts_.showError,
                       &parts_.window);
  dialog.exec();
  KeepFlushing();
}

// Only an open capture has bytes to flush: a window without one keeps no timer.
void LineTools::KeepFlushing() {
  if (!parts_.tap.Capture().IsOpen()) {
    flush_.stop();
  } else if (!flush_.isActive()) {
    flush_.start();
  }
}

// A capture that failed is off; the user is told why and may start it again.
void LineTools::FlushCapture() {
  ReceiveCapture& capture = parts_.tap.Capture();
  capture.Flush();
  if (const std::optional<std::string> failure = capture.TakeFailure()) {
    parts_.showError(QString::fromUtf8(*failure));
  }
  KeepFlushing();
}

void LineTools::EditMacros() {
  MacroDialog dialog(macros_.Texts(), &parts_.window);
  if (dialog.exec() != QDialog::Accepted) return;
  try {
    macros_.Store(dialog.Texts());
  } catch (const std::exception& e) {  // an IoError: the keys send the texts for this run
    parts_.showError(QString::fromUtf8(e.what()));
  }
  ShowMacros();
}

void LineTools::ShowMacros() {
  parts_.selection.MacroAction().setToolTip(macros_.Summary());
}

}  // namespace marlin
