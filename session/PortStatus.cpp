#include "session/PortStatus.h"

#include <utility>

namespace marlin {

namespace {

const char* const kOpenText = " offen";
const char* const kNoAccessText = " kein Zugriff";
const char* const kLostText = " getrennt";
const char* const kConnectingText = " verbinde …";
// Raw TCP cannot carry the rate: the one in force is whatever the server set.
const char* const kServerRateText = "Rate am Server";
const char* const kLostReason =
    "Das Gerät ist getrennt. Sobald es wieder da ist, wird der Port mit denselben "
    "Einstellungen wieder geöffnet.";
const char* const kConnectionLostReason =
    "Die Verbindung ist getrennt. Marlin verbindet sich von selbst wieder, mit denselben "
    "Einstellungen.";
// The driver's flow control stays as it was; a line that stalls or loses 0x11 and 0x13
// shows why here.
const char* const kFlowControlText = "Flusssteuerung: ";
const char* const kRawTcpNote =
    "Rohes TCP: die Baudrate lässt sich über diese Verbindung nicht einstellen; es gilt, "
    "was der Server für die Leitung eingestellt hat.";

}  // namespace

PortStatus::PortStatus(StatusLine& status, std::function<Clock::time_point()> clock)
    : status_(status), clock_(std::move(clock)) {}

void PortStatus::ShowOpenResult(const LineStatus& line) {
  if (line.connecting) {
    Show(line, kConnectingText, {});
  } else if (line.lost && line.remote) {
    ShowLost(line, DescribeOpenFailure(line.failure));
  } else if (!line.configOK) {
    Show(line, kNoAccessText, DescribeOpenFailure(line.failure));
  } else if (!line.rateSettable) {
    Show(line, kOpenText, kRawTcpNote);
  } else {
    // The far device's flow control is the server's to know.
    std::string reason;
    if (!line.remote) reason = std::string(kFlowControlText).append(FlowControlName(line.flow));
    const auto add = [&reason](const std::string& text) {
      if (text.empty()) return;
      if (!reason.empty()) reason.append("\n");
      reason.append(text);
    };
    if (line.lineErrors) add(DescribeLineErrors(*line.lineErrors));
    add(line.openLinesNote);
    Show(line, kOpenText, reason);
  }
}

void PortStatus::ShowLost(const LineStatus& line, std::string_view why) {
  std::string reason = line.remote ? kConnectionLostReason : kLostReason;
  if (!why.empty()) reason.append("\n").append(why);
  Show(line, kLostText, reason);
}

// A network port stays "getrennt" while it is tried again; why the last attempt failed is in
// the reason.
void PortStatus::ShowReopenFailed(const LineStatus& line) {
  if (line.remote) {
    ShowLost(line, DescribeOpenFailure(line.failure));
  } else {
    Show(line, kNoAccessText, DescribeOpenFailure(line.failure));
  }
}

// After the report of a transfer that the same action stopped, which is read first.
void PortStatus::Show(const LineStatus& line, std::string_view state, std::string_view reason) {
  const std::string rate =
      line.remote && !line.rateSettable ? kServerRateText : std::to_string(line.baud) + " Bd";
  status_.ShowAfterAnswer(
      "COM " + std::to_string(line.port) + " (" + rate + ")" + std::string(state), reason, clock_(),
      StatusLine::Kind::kState);
}

}  // namespace marlin
