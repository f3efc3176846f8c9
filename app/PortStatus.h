#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <cstdint>

#include "serial/ComPort.h"
#include "serial/LineWatch.h"
#include "serial/OpenFailure.h"

namespace marlin {

// The status line's reports on the port: what opening it came to, with the reason of a
// failure as the status line's tooltip, and a line that goes away and comes back. It also
// brings a lost line back (LineWatch).
class PortStatus {
 public:
  PortStatus(QLineEdit& staBar, TComPort& port);

  // "COM n (rate Bd)" and " offen" when Open returned true, " kein Zugriff" otherwise, and
  // " verbinde …" while a network port is still connecting.
  void ShowOpenResult(bool opened);
  // Every display tick: reports a connection that has come up or failed, notices a line that
  // went away and opens it again once it is back.
  void Tick();

 private:
  void Show(const char* state, const QString& reason);
  void ShowLost(const QString& why);

  bool connecting_ = false;

  QLineEdit& staBar_;
  TComPort& port_;
  LineWatch watch_;
};

// A scan's port list also names the ports that are there but refused, greyed out, with the
// reason as their tooltip.
void AddRefusedPort(QComboBox& box, const QString& text, const OpenFailure& failure);

// The reason of a failed open as the window shows it.
QString ReasonText(const OpenFailure& failure);

}  // namespace marlin
