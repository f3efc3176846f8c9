/*
 * Drives a TerminalSession against a pseudo-terminal whose modem lines are played by a Board, and
 * checks what reaches the lines and what the user is told. A ModemLine wraps the real device and
 * records the control calls on the board, where a test also sets flow control, refusals and input
 * states before or during the session. The session's line thread carries out the controls, and its
 * results become visible in Status and the recorded events when the test takes the line's news.
 * Tests therefore wait through Until or Shown for such results, while refusals the session gives
 * by itself are checked at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/ModemLines.h"
#include "serial/net/RoutingDevice.h"
#include "session/TerminalSession.h"
#include "tests/support/ModemBoard.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"

namespace marlin {
namespace {

using std::chrono::milliseconds;
using test::Board;
using test::ControlCall;
using test::ModemLine;

// Holds a whole session on port 1. A test sets up the board first and then calls Start, since flow
// control and refusals already matter while the port is being opened.
class LineControlsSession : public ::testing::Test {
 protected:
  // The port link must exist before the session looks for it, and the settings go in before Start
  // because the choice for DTR and RTS is applied at the open. The assertion at the end returns
  // from this function but does not end the calling test.
  void Start(LineControlSettings settings = {}) {
    data_.LinkPort(1, pty_.DevicePath());
    SessionOptions options;
    options.device = std::make_unique<ModemLine>(MakeSerialDevice(data_.Path() / "lock"), board);
    options.portsDir = data_.PortsDir();
    options.logPath = data_.Path() / "Logfile.txt";
    session_ = std::make_unique<TerminalSession>(events, std::move(options));
    session_->Controls().Configure(settings);
    session_->Start();
    ASSERT_TRUE(Until([&] { return session_->Line().Opened(); }))
        << DescribeOpenFailure(Status().failure);
  }
  void TearDown() override {
    // The session exists once Start has been reached; a test that ends earlier has nothing to
    // stop.
    if (session_) session_->Stop([] {});
  }
  // Takes the line's news while it waits, as the window does.
  bool Until(const std::function<bool()>& condition) {
    return test::WaitUntil([&] {
      // Without this call the condition would wait in vain, because the line thread's reports
      // enter the session's status only when they are taken.
      session_->TakeLineNews();
      return condition();
    });
  }
  bool Shown(const std::string& text) {
    return Until([&] { return events.Showed(text); });
  }
  TerminalSession& Session() { return *session_; }
  // Refers to the session's own status, which changes as news is taken, so a value needed later
  // has to be copied.
  const LineStatus& Status() { return session_->Line().Status(); }

  Board board;
  test::RecordedEvents events;
  test::TempDataDir data_;
  test::PseudoTerminal pty_;
  // Declared last and so destroyed first, while the board, the events and the pseudo-terminal that
  // it works with still exist.
  std::unique_ptr<TerminalSession> session_;
};

// The cast cuts off fractions of a millisecond, so 249.9 ms counts as 249 and fails a lower bound
// of 250: the rounding never hides a line released too early.
milliseconds Between(const ControlCall& from, const ControlCall& to) {
  return std::chrono::duration_cast<milliseconds>(to.at - from.at);
}

// The line's thread times a break and a pulse itself: the recorded calls tell the order and
// how long the line was held (never shorter than asked; the upper bound is only generous).
TEST_F(LineControlsSession, TogglesBreakAndResetReachTheLineInOrderAndForTheirLength) {
  LineControlSettings settings;
  settings.breakLength = milliseconds(250);
  // An active-low reset: RTS is taken off for 100 ms and then put back on.
  settings.reset = {OutputLine::kRts, false, milliseconds(100)};
  Start(settings);

  Session().Controls().SetDtr(false);
  ASSERT_TRUE(Shown("DTR aus"));
  EXPECT_EQ(Status().dtr, false);
  Session().Controls().SetRts(true);
  ASSERT_TRUE(Shown("RTS an"));
  EXPECT_EQ(Status().rts, true);
  Session().Controls().SendBreak();
  // Waiting for each answer before the next request matters here, as a break or a pulse still
  // running would make the session refuse another timed control.
  ASSERT_TRUE(Shown("BREAK gesendet (250 ms)"));
  Session().Controls().Reset();
  ASSERT_TRUE(Shown("Reset: RTS 100 ms aus, dann an"));
  // After the pulse the status shows the level RTS was left at, and no control is marked as
  // running.
  EXPECT_EQ(Status().rts, true);
  EXPECT_FALSE(Status().running);

  const std::vector<std::pair<OutputLine, bool>> expected = {
      {OutputLine::kDtr, false},   {OutputLine::kRts, true},  {OutputLine::kBreak, true},
      {OutputLine::kBreak, false}, {OutputLine::kRts, false}, {OutputLine::kRts, true}};
  EXPECT_EQ(board.Steps(), expected);
  const std::vector<ControlCall> calls = board.Calls();
  // Must hold before the calls are indexed. Entries 2 and 3 are the start and end of the break, 4
  // and 5 those of the reset pulse.
  ASSERT_EQ(calls.size(), expected.size());
  const milliseconds held = Between(calls[2], calls[3]);
  const milliseconds pulse = Between(calls[4], calls[5]);
  EXPECT_GE(held, milliseconds(250));
  EXPECT_LT(held, milliseconds(250) + std::chrono::seconds(5));
  EXPECT_GE(pulse, milliseconds(100));
  EXPECT_LT(pulse, milliseconds(100) + std::chrono::seconds(5));
}

TEST_F(LineControlsSession, ControlsAreRefusedWithTheReason) {
  board.flow = FlowControl::kRtsCts;
  board.dtrRefusal = "Der Treiber dieses Ports kennt keine Leitung DTR";
  LineControlSettings settings;
  settings.reset.line = OutputLine::kRts;
  // Long enough for the test to catch the break while it is running and to ask for a second one in
  // that time.
  settings.breakLength = milliseconds(400);
  Start(settings);

  // The driver's own refusal comes back from the line's thread.
  Session().Controls().SetDtr(true);
  ASSERT_TRUE(Shown("DTR geht nicht: Der Treiber dieses Ports kennt keine Leitung DTR"));
  // RTS is the flow control's: neither the toggle nor a reset on it reach the line.
  Session().Controls().SetRts(false);
  // Checked without waiting, since the session knows about the flow control and answers within the
  // call. The refusal of DTR above had to come back from the driver first.
  EXPECT_EQ(events.LastStatus(), std::string("RTS geht nicht: ") + kRtsIsFlowControl);
  Session().Controls().Reset();
  EXPECT_EQ(events.LastStatus(), std::string("Reset geht nicht: ") + kRtsIsFlowControl);
  // One timed control at a time.
  Session().Controls().SendBreak();
  // The second request is sent once the first is known to be running; sent earlier, it would not
  // test the refusal reliably.
  ASSERT_TRUE(Until([&] { return Status().running == LineControl::kBreak; }));
  Session().Controls().SendBreak();
  EXPECT_EQ(events.LastStatus(), std::string("BREAK geht nicht: ") + kControlRunning);
  ASSERT_TRUE(Shown("BREAK gesendet (400 ms)"));
  // Just the one break was carried out: the refused DTR, RTS, reset and second break left no step
  // behind.
  EXPECT_EQ(board.Steps(), (std::vector<std::pair<OutputLine, bool>>{{OutputLine::kBreak, true},
                                                                     {OutputLine::kBreak, false}}));

  // A closed port takes nothing.
  ASSERT_TRUE(Session().StartScan());
  // The scan closes the port, and the requests below are made after that has been seen.
  ASSERT_TRUE(Until([&] { return !Status().opened; }));
  Session().Controls().SendBreak();
  EXPECT_EQ(events.LastStatus(), "BREAK geht nicht: COM 1 ist nicht offen");
  Session().Controls().SetDtr(false);
  EXPECT_EQ(events.LastStatus(), "DTR geht nicht: COM 1 ist nicht offen");
  // The count is still that of the one break, so neither request reached the line after the port
  // was closed.
  EXPECT_EQ(board.Calls().size(), 2u);
}

TEST_F(LineControlsSession, DtrAndRtsAtOpenAsTheUserChose) {
  const struct {
    OpenLines atOpen;
    FlowControl flow;
    std::vector<std::pair<OutputLine, bool>> steps;
  } cases[] = {
      {OpenLines::kDriver, FlowControl::kNone, {}},
      {OpenLines::kOff, FlowControl::kNone, {{OutputLine::kDtr, false}, {OutputLine::kRts, false}}},
      {OpenLines::kOn, FlowControl::kNone, {{OutputLine::kDtr, true}, {OutputLine::kRts, true}}},
      // RTS is the driver's under RTS/CTS flow control.
      {OpenLines::kOff, FlowControl::kRtsCts, {{OutputLine::kDtr, false}}},
  };
  for (const auto& c : cases) {
    // Every case builds its own board, port and session, because the lines are set at the open and
    // each setting needs a fresh one. The session comes after all that it uses and is therefore
    // destroyed before them.
    Board lines;
    lines.flow = c.flow;
    test::TempDataDir data;
    test::PseudoTerminal pty;
    data.LinkPort(1, pty.DevicePath());
    SessionOptions options;
    options.device = std::make_unique<ModemLine>(MakeSerialDevice(data.Path() / "lock"), lines);
    options.portsDir = data.PortsDir();
    options.logPath = data.Path() / "Logfile.txt";
    test::RecordedEvents seen;
    TerminalSession session(seen, std::move(options));
    LineControlSettings settings;
    settings.atOpen = c.atOpen;
    session.Controls().Configure(settings);
    session.Start();
    ASSERT_TRUE(test::WaitUntil([&] {
      session.TakeLineNews();
      return session.Line().Opened();
    }));
    // Compared as soon as the port is reported open, with no further wait: the chosen levels must
    // have been set by then.
    EXPECT_EQ(lines.Steps(), c.steps);
    session.Stop([] {});
  }
}

// A driver that refuses a line at the open says why in the port's tooltip; the other line is
// still set.
TEST_F(LineControlsSession, ALineRefusedAtTheOpenIsNamedInThePortsTooltip) {
  board.dtrRefusal = "Der Treiber dieses Ports kennt keine Leitung DTR";
  LineControlSettings settings;
  settings.atOpen = OpenLines::kOn;
  Start(settings);
  EXPECT_EQ(Status().openLinesNote,
            "Beim Öffnen: Der Treiber dieses Ports kennt keine Leitung DTR");
  // The refused DTR leaves no step on the board, and RTS is still switched on after it.
  EXPECT_EQ(board.Steps(), (std::vector<std::pair<OutputLine, bool>>{{OutputLine::kRts, true}}));
  Session().ChangePort(1, 9600);
  // Waits for this exact message so that the reason read next, which is the tooltip's text,
  // belongs to the reopened port.
  ASSERT_TRUE(Until([&] { return events.LastStatus() == "COM 1 (9600 Bd) offen"; }));
  EXPECT_NE(
      events.LastReason().find("Beim Öffnen: Der Treiber dieses Ports kennt keine Leitung DTR"),
      std::string::npos)
      << events.LastReason();
}

TEST_F(LineControlsSession, TheLampsFollowTheInputLinesAndGoOffWithALostLine) {
  Start();
  // While the port is open the inputs have a value even if all four are off. No value at all, as
  // after the loss below, means that the states are unknown.
  EXPECT_EQ(Status().inputs, InputLines{});
  board.SetInputs({true, false, true, false});
  ASSERT_TRUE(Until([&] { return Status().inputs == InputLines{true, false, true, false}; }));
  board.SetInputs({false, true, false, true});
  ASSERT_TRUE(Until([&] { return Status().inputs == InputLines{false, true, false, true}; }));

  // Closing the far end makes the line count as lost. The last known inputs and the DTR level are
  // then forgotten instead of being shown on as if still current.
  pty_.CloseFarEnd();
  ASSERT_TRUE(Until([&] { return Status().lost; }));
  EXPECT_EQ(Status().inputs, std::nullopt);
  EXPECT_EQ(Status().dtr, std::nullopt);
}

// A driver that cannot tell of changes is looked at once a second while the port is open,
// and not at all while it is closed.
TEST_F(LineControlsSession, ADriverThatCannotTellIsLookedAtWhileOpenOnly) {
  // Set before Start, so that the device asks to be looked at from its first open. The change
  // below is then found by a periodic look and may take up to one interval to show.
  board.watch = InputWatch::kLooked;
  Start();
  board.SetInputs({false, false, true, false});
  ASSERT_TRUE(Until([&] { return Status().inputs == InputLines{false, false, true, false}; }));

  ASSERT_TRUE(Session().StartScan());
  ASSERT_TRUE(Until([&] { return Status().inputs == std::nullopt && !Status().opened; }));
  // Taken after the port is seen closed. The pause then lasts longer than one look interval, so a
  // look that was still scheduled would raise the count.
  const int reads = board.InputReads();
  std::this_thread::sleep_for(LineThread::kInputLookInterval + milliseconds(300));
  EXPECT_EQ(board.InputReads(), reads);
}

}  // namespace
}  // namespace marlin
