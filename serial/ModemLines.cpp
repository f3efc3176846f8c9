/*
 * Turns an output line into its fixed name, or an empty string for values outside the enum.
 */
#include "serial/ModemLines.h"

namespace marlin {

const char* OutputLineName(OutputLine line) {
  switch (line) {
    case OutputLine::kDtr:
      return "DTR";
    case OutputLine::kRts:
      return "RTS";
    case OutputLine::kBreak:
      return "BREAK";
  }
  return "";
}

}  // namespace marlin
