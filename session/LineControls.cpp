/*
 * Turns the user's DTR, RTS, BREAK and reset actions into requests on the session's line, or into
 * a refusal text where the line's status already rules them out. Switch, SendBreak and Reset ask
 * Refuses first and go on to the line only if it found no reason. A request that went out shows no
 * text yet: that comes from Answered, once the line's thread has reported the outcome. The
 * settings taken by Configure shape both the requests and those texts.
 */
#include "session/LineControls.h"

#include <utility>

namespace marlin {

namespace {

const char* const kRefusedText = " geht nicht: ";
const char* const kNotOpenText = " ist nicht offen";
const char* const kConnectingText = " verbindet sich noch";

std::string Milliseconds(std::chrono::milliseconds length) {
  return std::to_string(length.count()) + " ms";
}

const char* OnOff(bool on) {
  return on ? "an" : "aus";
}

}  // namespace

const char* LineControlName(LineControl what) {
  switch (what) {
    case LineControl::kDtr:
      return "DTR";
    case LineControl::kRts:
      return "RTS";
    case LineControl::kBreak:
      return "BREAK";
    case LineControl::kReset:
      return "Reset";
  }
  return "";
}

LineControls::LineControls(SessionLine& line, std::function<void(std::string_view)> answer)
    : line_(line), answer_(std::move(answer)) {}

void LineControls::Configure(const LineControlSettings& settings) {
  settings_ = settings;
  // The state at open is handed on right here; the break length and the reset pulse stay in
  // settings_ and are read when they are used.
  line_.SetOpenLines(settings.atOpen);
}

std::string LineControls::Refusal(LineControl what) const {
  const LineStatus& status = line_.Status();
  const std::string port = "COM " + std::to_string(line_.SelectedPort());
  // The first reason that applies wins, so a port still connecting says so instead of being called
  // not open.
  if (status.connecting) return port + kConnectingText;
  if (!status.opened) return port + kNotOpenText;
  if (!status.controlsRefusal.empty()) return status.controlsRefusal;
  if (status.running) return kControlRunning;
  // A reset counts as touching RTS only if its pulse is set to that line; one on DTR stays usable
  // under RTS/CTS.
  const bool touchesRts = what == LineControl::kRts ||
                          (what == LineControl::kReset && settings_.reset.line == OutputLine::kRts);
  if (touchesRts && status.flow == FlowControl::kRtsCts) return kRtsIsFlowControl;
  return {};
}

bool LineControls::Refuses(LineControl what) {
  const std::string refusal = Refusal(what);
  if (refusal.empty()) return false;
  answer_(std::string(LineControlName(what)) + kRefusedText + refusal);
  return true;
}

void LineControls::Switch(OutputLine line, bool on) {
  if (Refuses(line == OutputLine::kDtr ? LineControl::kDtr : LineControl::kRts)) return;
  line_.SetOutputLine(line, on);
}

void LineControls::SendBreak() {
  if (Refuses(LineControl::kBreak)) return;
  line_.SendBreak(settings_.breakLength);
}

void LineControls::Reset() {
  if (Refuses(LineControl::kReset)) return;
  line_.Pulse(settings_.reset);
}

void LineControls::Answered(const LineControlAnswer& answer, const LineStatus& status) {
  const std::string name = LineControlName(answer.what);
  if (!answer.result.done) {
    answer_(name + kRefusedText + answer.result.reason);
    return;
  }
  switch (answer.what) {
    case LineControl::kDtr:
      // A state missing from the status reads as "aus".
      answer_(name + " " + OnOff(status.dtr.value_or(false)));
      return;
    case LineControl::kRts:
      answer_(name + " " + OnOff(status.rts.value_or(false)));
      return;
    case LineControl::kBreak:
      answer_("BREAK gesendet (" + Milliseconds(settings_.breakLength) + ")");
      return;
    case LineControl::kReset: {
      const ResetPulse& pulse = settings_.reset;
      // An active-high pulse of 100 ms reads "100 ms an, dann aus"; an active-low one swaps the
      // two words.
      answer_(std::string("Reset: ") + OutputLineName(pulse.line) + " " +
              Milliseconds(pulse.length) + " " + OnOff(pulse.activeHigh) + ", dann " +
              OnOff(!pulse.activeHigh));
      return;
    }
  }
}

}  // namespace marlin
