#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marlin {

// The flow control a line's driver keeps. Marlin sets none and clears none: a line that
// another program (or stty) left with one keeps it, and the window says which.
enum class FlowControl : std::uint8_t {
  kNone,
  kRtsCts,   // the hardware handshake: output waits while the far end drops CTS
  kXonXoff,  // the driver sends XOFF and XON itself when its input queue fills and drains
};

// As the window names it: "keine", "RTS/CTS", "XON/XOFF".
std::string_view FlowControlName(FlowControl flow);

// "Leitung blockiert", naming RTS/CTS when it is on: a far end that never raises CTS (a
// three-wire cable, above all) holds every byte back.
std::string LineBlockedText(FlowControl flow);

}  // namespace marlin
