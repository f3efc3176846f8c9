#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "platform/ClosingSignals.h"

namespace marlin {

// Asks for the window to be closed, as if the user had closed it, when the system asks the
// program to end (SIGTERM, SIGINT, SIGHUP), so the settings are written and the log is
// closed. A request that comes before the event loop runs is kept until it does.
class SignalCloser : public QObject {
  Q_OBJECT

 public:
  SignalCloser();

 signals:
  void CloseRequested();

 private:
  void SignalArrived();

  ClosingSignals signals_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace marlin
