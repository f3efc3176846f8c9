#pragma once

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "session/TerminalSession.h"

namespace marlin {

// A small panel over the screen's lower right corner while a file transfer runs: a bar for
// the share done and every line of what happens (bytes, rate, time left, retries and
// errors, the count-down while the other side is silent), which the status line has no
// room for. Hidden when nothing runs.
class TransferProgress : public QFrame {
  Q_OBJECT

 public:
  TransferProgress(QWidget& window, const TerminalSession& session);

  // On every display tick.
  void Update();

 private:
  void Place();

  const TerminalSession& session_;
  QProgressBar bar_;
  QLabel text_;
  QVBoxLayout layout_;
};

}  // namespace marlin
