#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <memory>

#include "platform/UniqueFd.h"

namespace marlin {

// Closes the window on SIGTERM and SIGINT as if the user had closed it, so the settings are
// written and the log is closed. The handler only writes a byte to a socket pair; the event
// loop reads it and closes the window on the main thread.
class SignalCloser : public QObject {
  Q_OBJECT

 public:
  explicit SignalCloser(QWidget& window);
  ~SignalCloser() override;
  SignalCloser(const SignalCloser&) = delete;
  SignalCloser& operator=(const SignalCloser&) = delete;

 private:
  SignalCloser(QWidget& window, std::array<int, 2> socketPair);
  void SignalArrived();

  QWidget& window_;
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace marlin
