#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "serial/LineThread.h"
#include "serial/ModemLines.h"
#include "session/SessionLine.h"

namespace marlin {

// The line controls as the user works them: DTR and RTS switched, a BREAK sent and the reset
// pulse given, each with the settings the user chose once. What cannot be done is refused
// at once with the reason where the session already knows it (a port that is not open, raw
// TCP, RTS under RTS/CTS flow control, a break or pulse still running); the line's thread
// answers the rest, and every answer reaches the status line. The lines themselves (the
// toggles' and lamps' state) are in the line's status.
class LineControls {
 public:
  // answer shows a text (UTF-8) in the status line, as an answer to what the user did.
  LineControls(SessionLine& line, std::function<void(std::string_view)> answer);

  // Takes the settings; DTR and RTS at open apply from the next open on.
  void Configure(const LineControlSettings& settings);
  const LineControlSettings& Settings() const { return settings_; }

  void SetDtr(bool on) { Switch(OutputLine::kDtr, on); }
  void SetRts(bool on) { Switch(OutputLine::kRts, on); }
  void SendBreak();
  void Reset();

  // Why `what` cannot be used on the line as it is now; empty when it can. For the view's
  // tooltips as much as for the refusals.
  std::string Refusal(LineControl what) const;
  // The line's thread answered; status is the line's as the answer left it.
  void Answered(const LineControlAnswer& answer, const LineStatus& status);

 private:
  void Switch(OutputLine line, bool on);
  // Shows the refusal of `what`, if there is one; true when refused.
  bool Refuses(LineControl what);

  SessionLine& line_;
  std::function<void(std::string_view)> answer_;
  LineControlSettings settings_;
};

// "DTR", "RTS", "BREAK", "Reset".
const char* LineControlName(LineControl what);

}  // namespace marlin
