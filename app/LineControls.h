#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>

#include "serial/ModemLines.h"
#include "session/TerminalSession.h"

namespace marlin {

// One input line's lamp: a dot, lit while the line is on, and the line's name beside it. Its
// state is in its tooltip and, for assistive technology, in its description ("an", "aus",
// "unbekannt"), not only in its colour.
class LineLamp : public QLabel {
  Q_OBJECT

 public:
  enum class State { kOn, kOff, kUnknown };

  LineLamp(const QString& name, const QString& meaning, QWidget* parent);
  // why: what the tooltip adds while the state is unknown (the port is not open).
  void Show(State state, const QString& why = {});
  State Shown() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  QString meaning_;
  State state_ = State::kUnknown;
};

// The settings of the controls: the reset pulse (line, level, length), the length of a
// BREAK, and DTR/RTS at open.
class LineControlsDialog : public QDialog {
  Q_OBJECT

 public:
  LineControlsDialog(const LineControlSettings& settings, QWidget* parent);
  LineControlSettings Settings() const;

  QComboBox& ResetLine() { return resetLine_; }
  QComboBox& ResetLevel() { return resetLevel_; }
  QSpinBox& PulseLength() { return pulseLength_; }
  QSpinBox& BreakLength() { return breakLength_; }
  QComboBox& AtOpen() { return atOpen_; }

 private:
  QComboBox resetLine_;
  QComboBox resetLevel_;
  QSpinBox pulseLength_;
  QSpinBox breakLength_;
  QComboBox atOpen_;
};

// What the window takes the line's controls from.
struct LineControlsParts {
  QWidget& window;
  QWidget& setupBar;   // the toggles and buttons, right of "Scan"
  QWidget& normalBar;  // the lamps, right of the status line
  QWidget& status;     // the normal bar's status line, which gives the lamps room
  TerminalSession& session;
  std::filesystem::path dataDir;  // "leitung.cfp"
  std::function<void(const QString&)> showError;
};

// DTR and RTS as toggles that show the line's state, "BREAK senden", "Reset" and the settings
// of both in the setup bar; the lamps of CTS, DSR, DCD and RI beside the status line. A
// control the line cannot take now is disabled, with the reason in its tooltip.
class LineControlsBar : public QObject {
  Q_OBJECT

 public:
  explicit LineControlsBar(LineControlsParts parts, QObject* parent = nullptr);

  // Places the controls from x = left in the setup bar; returns the x right of the last.
  int PlaceInSetupBar(int left);
  // Narrows the status line by the lamps' width and puts them right of it.
  void PlaceLamps();
  // Shows the line's status: the toggles, what is enabled, the lamps.
  void Update();
  // The settings dialog, and the settings stored once it is accepted.
  void EditSettings();

  QPushButton& Dtr() { return dtr_; }
  QPushButton& Rts() { return rts_; }
  QPushButton& Break() { return break_; }
  QPushButton& Reset() { return reset_; }
  QPushButton& SettingsButton() { return settings_; }
  LineLamp& Lamp(std::size_t index) { return *lamps_.at(index); }
  static constexpr std::size_t kLamps = 4;

 private:
  void Build();
  void ShowToggle(QPushButton& toggle, LineControl what, const std::optional<bool>& level);
  void ShowButton(QPushButton& button, LineControl what, const QString& tip);
  void Toggle(LineControl what, bool on);

  LineControlsParts parts_;
  QPushButton dtr_;
  QPushButton rts_;
  QPushButton break_;
  QPushButton reset_;
  QPushButton settings_;
  QWidget lampBox_;
  std::array<LineLamp*, kLamps> lamps_{};
};

}  // namespace marlin
