/*
 * Builds the telnet commands that drive the output lines or ask for notices, and turns the
 * server's notices into the latest input lines and running event counts. The builders are static
 * and only append to the caller's string, so sending is up to the caller. TakeNotice alone changes
 * the object.
 */
#include "serial/net/ComPortControl.h"

#include "serial/net/Rfc2217.h"

namespace marlin {

namespace {

void AppendCommand(std::uint8_t command, std::uint8_t value, std::string& out) {
  for (const std::uint8_t b :
       {Rfc2217Client::kIac, Rfc2217Client::kSb, Rfc2217Client::kComPortOption, command}) {
    out.push_back(static_cast<char>(b));
  }
  // A value of 0xFF goes doubled, as data does.
  const std::uint8_t one[] = {value};
  // Only the value is escaped; the framing bytes around it must stay single, or they would read as
  // data.
  Rfc2217Client::Escape(one, out);
  out.push_back(static_cast<char>(Rfc2217Client::kIac));
  out.push_back(static_cast<char>(Rfc2217Client::kSe));
}

std::uint8_t ControlValue(OutputLine line, bool on) {
  switch (line) {
    case OutputLine::kDtr:
      return on ? ComPortControl::kDtrOn : ComPortControl::kDtrOff;
    case OutputLine::kRts:
      return on ? ComPortControl::kRtsOn : ComPortControl::kRtsOff;
    case OutputLine::kBreak:
      return on ? ComPortControl::kBreakOn : ComPortControl::kBreakOff;
  }
  return 0;
}

}  // namespace

void ComPortControl::AppendSetControl(OutputLine line, bool on, std::string& out) {
  AppendCommand(kSetControl, ControlValue(line, on), out);
}

void ComPortControl::AppendMasks(std::string& out) {
  AppendCommand(kSetModemStateMask, kModemStateMask, out);
  AppendCommand(kSetLineStateMask, kLineStateMask, out);
}

bool ComPortControl::TakeNotice(std::uint8_t command, std::span<const std::uint8_t> values) {
  // A command without a value changes nothing, and bytes after the first value are ignored.
  if (values.empty()) return false;
  const std::uint8_t state = values[0];
  if (command == Rfc2217Client::kServerOffset + kNotifyModemState) {
    // Each notice replaces all four levels: 0x90 sets CTS and DCD and clears DSR and RI.
    inputs_ = InputLines{(state & kCts) != 0, (state & kDsr) != 0, (state & kDcd) != 0,
                         (state & kRi) != 0};
    return true;
  }
  if (command == Rfc2217Client::kServerOffset + kNotifyLineState) {
    // One notice may count several events: 0x0C adds one framing and one parity error.
    if (state & kBreakDetect) ++events_.breaks;
    if (state & kFramingError) ++events_.framing;
    if (state & kParityError) ++events_.parity;
    if (state & kOverrun) ++events_.overrun;
    return true;
  }
  return false;
}

}  // namespace marlin
