#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>

#include <QTimer>
#include <chrono>

#include "app/HexMonitor.h"
#include "app/KeyRouter.h"
#include "app/MacroKeys.h"
#include "app/SelectionController.h"
#include "session/LineTap.h"
#include "session/TerminalSession.h"

namespace marlin {

// What the window takes the line's tools from.
struct LineToolsParts {
  QWidget& window;
  TerminalSession& session;
  SelectionController& selection;
  KeyRouter& keys;
  LineTap& tap;  // on the session's line
  std::filesystem::path dataDir;
  std::function<void(const QString&)> showError;
};

// The tools on the screen's menu that work on the line itself: the texts of F1 to F12, the
// hex monitor and the time-stamped capture (written out every display tick, as the log is).
class LineTools : public QObject {
  Q_OBJECT

 public:
  explicit LineTools(LineToolsParts parts, QObject* parent = nullptr);

  MacroKeys& Macros() { return macros_; }
  // "Tasten F1 bis F12 …": the dialog, and the texts stored once it is accepted.
  void EditMacros();
  // "Hex-Monitor": the window beside the terminal.
  void OpenHexMonitor();
  // "Mitschnitt …": the dialog that starts and ends the capture.
  void EditCapture();
  HexMonitorWindow& HexMonitor() { return monitor_; }
  LineTap& Tap() { return parts_.tap; }

 protected:
  // The monitor closes with the terminal.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The capture's bytes handed to the system, at the display tick's pace.
  static constexpr std::chrono::milliseconds kCaptureFlush{50};

 private:
  void ShowMacros();
  void FlushCapture();
  void KeepFlushing();

  LineToolsParts parts_;
  MacroKeys macros_;
  HexMonitorWindow monitor_;
  QTimer flush_;
};

}  // namespace marlin
