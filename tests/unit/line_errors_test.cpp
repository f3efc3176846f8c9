#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/LineErrors.h"
#include "serial/net/RoutingDevice.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

TEST(LineErrors, TheTooltipNamesEachKindThatOccurredWithItsCount) {
  const struct {
    LineErrorCounts counts;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{3, 1, 0, 0}, "3 Rahmenfehler, 1 Überlauf seit dem Öffnen"},
      {{1, 0, 0, 0}, "1 Rahmenfehler seit dem Öffnen"},
      {{0, 2, 1, 0}, "2 Überläufe, 1 Paritätsfehler seit dem Öffnen"},
      {{0, 0, 0, 1}, "1 Byte nicht gesendet seit dem Öffnen"},
      {{0, 0, 5, 512}, "5 Paritätsfehler, 512 Bytes nicht gesendet seit dem Öffnen"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeLineErrors(c.counts), c.text);
}

// A pseudo-terminal's driver keeps no error counters: the port says it has none rather than
// claiming a clean line.
TEST(LineErrors, ALineWhoseDriverKeepsNoCountsHasNone) {
  test::TempDataDir data;
  test::PseudoTerminal line;
  data.LinkPort(5, line.DevicePath());
  TComPort port(MakeSerialDevice(data.Path() / "lock"), data.PortsDir());
  EXPECT_FALSE(port.LineErrors()) << "a closed port";
  port.SetPort(5);
  ASSERT_TRUE(port.Open());
  EXPECT_FALSE(port.LineErrors());
}

}  // namespace
}  // namespace marlin
