#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "persistence/ReceiveCapture.h"

namespace marlin {

// "Mitschnitt": where the capture writes, in which form, how much it has written; starts and
// ends it. A capture that cannot open is reported through showError and stays off.
class CaptureDialog : public QDialog {
  Q_OBJECT

 public:
  CaptureDialog(ReceiveCapture& capture, std::filesystem::path path,
                std::function<void(const QString&)> showError, QWidget* parent);

  QPushButton& StartButton() { return start_; }
  QPushButton& StopButton() { return stop_; }
  QRadioButton& HexForm() { return hex_; }
  QString State() const { return state_.text(); }

 private:
  void Start();
  void Stop();
  void ShowState();

  ReceiveCapture& capture_;
  std::filesystem::path path_;
  std::function<void(const QString&)> showError_;
  QVBoxLayout layout_;
  QLabel where_;
  QRadioButton lines_;
  QRadioButton hex_;
  QLabel state_;
  // The box takes the two buttons as its children: they go before it does.
  QDialogButtonBox buttons_;
  QPushButton start_;
  QPushButton stop_;
  QTimer timer_;
};

// What the capture is doing, for the dialog and the menu entry's tooltip.
QString CaptureState(const ReceiveCapture& capture);

}  // namespace marlin
