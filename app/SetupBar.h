#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "app/SetupBoxes.h"
#include "persistence/Settings.h"
#include "session/TerminalSession.h"

namespace marlin {

inline constexpr std::array<std::int32_t, 10> BaudChoices = {2400,  4800,  7200,  9600,  14400,
                                                             19200, 28800, 38400, 57600, 115200};

QString BaudText(std::int32_t baud);
QString PortText(std::int32_t port);

// The two bars and the setup bar's port and rate: what the boxes show, what the user picks
// in them, and the scan that fills the port list. The port itself is the session's.
class SetupBar {
 public:
  struct Parts {
    QWidget& normalBar;
    QWidget& setupBar;
    TSetupBox& baudBox;
    TSetupBox& portBox;
    TSettings& settings;
    TerminalSession& session;
  };

  explicit SetupBar(Parts parts);

  // Reacts to the user's changes of the boxes.
  void Connect();
  // Both boxes empty, items and text.
  void ClearBoxes();
  // The stored port and rate into the port and the boxes, and the rates into the list.
  void ApplySettings();

  void SetupButtonClick();
  void BoOKButtonClick();
  // The boxes' port and rate into the settings; the port reopened with them.
  void HWChanged();
  // A whole text pasted or dropped into the rate or port box: taken if it is a valid entry,
  // else named in the status line, changing nothing.
  void OfferRate(const QString& text);
  void OfferPort(const QString& text);
  // Starts a scan of the ports; ShowScanResult shows the list once the scan is done.
  void ComAktuButtonClick();
  void ShowScanResult(const std::vector<ScannedPort>& ports);

 private:
  Parts parts_;
  QString scanSaved_;  // the port box's text when the scan started
};

}  // namespace marlin
