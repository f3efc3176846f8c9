// COM n through two ports/ folders, the per-user one first and the one beside the program
// after it, on pseudo-terminals.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "serial/ComPort.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using test::PseudoTerminal;
using test::TempDataDir;

// kNone leaves the folder without a link, while kDangling makes one whose target does not exist.
// Only the second counts as a pin.
enum class Linked { kNone, kLine, kDangling };

void Link(const TempDataDir& dir, Linked how, const PseudoTerminal& line) {
  if (how == Linked::kLine) dir.LinkPort(1, line.DevicePath());
  if (how == Linked::kDangling) dir.LinkPort(1, dir.Path() / "unplugged");
}

TEST(PortsDirs, TheUsersLinkFirstThenTheProgramsAndAnUnpluggedPinStays) {
  // In the last row the program's link would work, yet the open must fail: the user's link decides
  // even when its device is gone.
  const struct {
    const char* name;
    Linked user;
    Linked program;
    int expectedLine;  // 0: the user's line, 1: the program's, -1: does not open
  } cases[] = {
      {"program's only", Linked::kNone, Linked::kLine, 1},
      {"both", Linked::kLine, Linked::kLine, 0},
      {"user's only", Linked::kLine, Linked::kNone, 0},
      {"user's pin unplugged", Linked::kDangling, Linked::kLine, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataDir userDir;
    TempDataDir programDir;
    // Index 0 goes with the user's folder and 1 with the program's, so expectedLine can pick the
    // line directly.
    PseudoTerminal lines[2];
    Link(userDir, c.user, lines[0]);
    Link(programDir, c.program, lines[1]);
    TComPort port(MakePlatformSerialDevice(), userDir.PortsDir(), programDir.PortsDir());
    port.SetPort(1);
    ASSERT_EQ(port.Open(), c.expectedLine >= 0);
    if (c.expectedLine < 0) continue;
    ASSERT_TRUE(port.SendByte('A'));
    EXPECT_EQ(lines[c.expectedLine].ReceiveAtTarget(1), "A");
    // 1 - expectedLine is the other line. It must have received nothing, and no wait is needed as
    // the byte has already arrived at its target.
    EXPECT_EQ(lines[1 - c.expectedLine].ReceiveAtTarget(1, std::chrono::milliseconds(0)), "");
  }
}

}  // namespace
}  // namespace marlin
