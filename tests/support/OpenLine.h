#pragma once

#include "session/TerminalSession.h"
#include "tests/support/Pty.h"

namespace marlin::test {

// The line's thread opens the port after Start or a change of port; this takes the line's
// news until it tells the line is open, as the window would when asked to.
inline bool WaitForOpenLine(TerminalSession& session) {
  return WaitUntil([&] {
    session.TakeLineNews();
    return session.Line().Opened();
  });
}

}  // namespace marlin::test
