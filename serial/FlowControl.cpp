/*
 * Turns a flow control into window text.
 */
#include "serial/FlowControl.h"

namespace marlin {

std::string_view FlowControlName(FlowControl flow) {
  switch (flow) {
    case FlowControl::kNone:
      return "keine";
    case FlowControl::kRtsCts:
      return "RTS/CTS";
    case FlowControl::kXonXoff:
      return "XON/XOFF";
  }
  // Reached only by a value outside the enumerators, which then gives an empty name.
  return {};
}

std::string LineBlockedText(FlowControl flow) {
  std::string text = "Leitung blockiert";
  if (flow == FlowControl::kRtsCts) text.append(" (").append(FlowControlName(flow)).append(")");
  return text;
}

}  // namespace marlin
