/*
 * Builds one phrase from the nonzero counts, each AddCount call appending to the same string in a
 * fixed order.
 */
#include "serial/LineErrors.h"

namespace marlin {

namespace {

// With text "3 Rahmenfehler" and a count of 1 it appends ", 1 Überlauf"; a count of 0 adds not
// even the comma.
void AddCount(std::string& text, std::uint64_t count, const char* one, const char* many) {
  if (count == 0) return;
  if (!text.empty()) text += ", ";
  text += std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string DescribeLineErrors(const LineErrorCounts& counts) {
  std::string text;
  AddCount(text, counts.framing, "Rahmenfehler", "Rahmenfehler");
  AddCount(text, counts.overrun, "Überlauf", "Überläufe");
  AddCount(text, counts.parity, "Paritätsfehler", "Paritätsfehler");
  AddCount(text, counts.unsent, "Byte nicht gesendet", "Bytes nicht gesendet");
  AddCount(text, counts.breaks, "BREAK empfangen", "BREAKs empfangen");
  if (text.empty()) return text;
  return text + " seit dem Öffnen";
}

}  // namespace marlin
