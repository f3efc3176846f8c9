#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "serial/ModemLines.h"

namespace marlin {

// The line controls of telnet's com-port option: the client's SET-CONTROL for DTR, RTS and
// BREAK, the masks that ask the server to report the input lines and the line's errors, and
// the server's NOTIFY-MODEMSTATE and NOTIFY-LINESTATE read back.
class ComPortControl {
 public:
  static constexpr std::uint8_t kSetControl = 5;
  static constexpr std::uint8_t kNotifyLineState = 6;
  static constexpr std::uint8_t kNotifyModemState = 7;
  static constexpr std::uint8_t kSetLineStateMask = 10;
  static constexpr std::uint8_t kSetModemStateMask = 11;

  // SET-CONTROL values.
  static constexpr std::uint8_t kBreakOn = 5;
  static constexpr std::uint8_t kBreakOff = 6;
  static constexpr std::uint8_t kDtrOn = 8;
  static constexpr std::uint8_t kDtrOff = 9;
  static constexpr std::uint8_t kRtsOn = 11;
  static constexpr std::uint8_t kRtsOff = 12;

  // Modem state bits.
  static constexpr std::uint8_t kCts = 0x10;
  static constexpr std::uint8_t kDsr = 0x20;
  static constexpr std::uint8_t kRi = 0x40;
  static constexpr std::uint8_t kDcd = 0x80;
  // Line state bits.
  static constexpr std::uint8_t kOverrun = 0x02;
  static constexpr std::uint8_t kParityError = 0x04;
  static constexpr std::uint8_t kFramingError = 0x08;
  static constexpr std::uint8_t kBreakDetect = 0x10;
  // Every change of the input lines, and the errors and breaks of the line.
  static constexpr std::uint8_t kModemStateMask = 0xFF;
  static constexpr std::uint8_t kLineStateMask =
      kOverrun | kParityError | kFramingError | kBreakDetect;

  // Appends the subnegotiation that drives the line.
  static void AppendSetControl(OutputLine line, bool on, std::string& out);
  // Appends the two masks that ask the server for its notices.
  static void AppendMasks(std::string& out);

  // Takes a com-port subnegotiation from the server (option byte stripped: command, value);
  // true when it was a notice of the input lines or the line's state.
  bool TakeNotice(std::uint8_t command, std::span<const std::uint8_t> values);

  // The input lines as the server last reported them; nullopt before its first report.
  std::optional<InputLines> Inputs() const { return inputs_; }
  LineEvents Events() const { return events_; }

 private:
  std::optional<InputLines> inputs_;
  LineEvents events_;
};

}  // namespace marlin
