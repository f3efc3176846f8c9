#pragma once

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QObject>
#include <QSpinBox>
#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>

#include "app/StatusField.h"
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
  QMenu& menu;          // the screen's menu, which gets the controls' submenu
  StatusField& status;  // the normal bar's status line, whose right end holds the lamps
  TerminalSession& session;
  std::filesystem::path dataDir;  // "leitung.cfp"
  std::function<void(const QString&)> showError;
};

// DTR and RTS as toggles that show the line's state, "BREAK senden", "Reset" and the
// settings of both in a submenu of the screen's menu; the lamps of CTS, DSR, DCD and RI at
// the right end of the status line. A control the line cannot take now is disabled, with
// the reason in its tooltip.
class LineControlsView : public QObject {
  Q_OBJECT

 public:
  static constexpr std::size_t kLamps = 4;

  explicit LineControlsView(LineControlsParts parts, QObject* parent = nullptr);

  // Shows the line's status: the toggles, what is enabled, the lamps.
  void Update();
  // Puts the lamps at the status line's right end; after each change of its size.
  void PlaceLamps();
  // The settings dialog, and the settings stored once it is accepted.
  void EditSettings();

  QMenu& Menu() { return menu_; }
  QAction& Dtr() { return *dtr_; }
  QAction& Rts() { return *rts_; }
  QAction& Break() { return *break_; }
  QAction& Reset() { return *reset_; }
  QAction& SettingsAction() { return *settings_; }
  LineLamp& Lamp(std::size_t index) { return *lamps_.at(index); }
  QWidget& Lamps() { return lampBox_; }

 private:
  void BuildMenu();
  void BuildLamps();
  void ShowToggle(QAction& toggle, LineControl what, const std::optional<bool>& level);
  void ShowAction(QAction& action, LineControl what, const QString& tip);
  void Toggle(LineControl what, bool on);

  LineControlsParts parts_;
  QMenu menu_;
  QAction* dtr_ = nullptr;
  QAction* rts_ = nullptr;
  QAction* break_ = nullptr;
  QAction* reset_ = nullptr;
  QAction* settings_ = nullptr;
  QWidget lampBox_;
  std::array<LineLamp*, kLamps> lamps_{};
};

}  // namespace marlin
