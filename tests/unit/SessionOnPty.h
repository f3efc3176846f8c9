#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "session/TerminalSession.h"
#include "tests/support/OpenLine.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"

namespace marlin::test {

// A session at COM 1 on a pseudo-terminal whose far end plays a target that never echoes,
// logging into its data directory, on a clock the test moves. The test's fixture starts it,
// with whatever watches its line.
class SessionOnPty : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int32_t kComPort = 1;

  SessionOnPty() : line(std::make_unique<PseudoTerminal>()) {
    std::filesystem::create_directory(data.Path() / "lock");
    data.LinkPort(kComPort, line->DevicePath());
  }

  void Start(LineObserver* observer = nullptr) {
    SessionOptions options;
    options.device = MakePlatformSerialDevice(data.Path() / "lock");
    options.portsDir = data.PortsDir();
    options.logPath = data.Path() / "Logfile.txt";
    options.clock = [this] { return now; };
    options.lineObserver = observer;
    session = std::make_unique<TerminalSession>(events, std::move(options));
    session->Start();
    EXPECT_TRUE(WaitForOpenLine(*session));
  }

  // Moves the clock on to the next byte typing waits for, and lets the session type it.
  void PaceOnce() {
    now = std::max(now, events.paceAt.value_or(now));
    session->Pace(now);
  }
  // Display ticks until the condition holds; the clock follows the ticks.
  bool TickUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      now += std::chrono::milliseconds(50);
      session->Tick(now);
      return condition();
    });
  }

  TempDataDir data;
  std::unique_ptr<PseudoTerminal> line;
  RecordedEvents events;
  Clock::time_point now = Clock::now();
  std::unique_ptr<TerminalSession> session;
};

}  // namespace marlin::test
