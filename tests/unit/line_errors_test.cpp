/*
 * Checks how a line's error counts are worded and how they reach the user. The wording is tested
 * on fixed counts, and a closed port and a plain pseudo-terminal must have no counts at all. For
 * the way to the tooltip, a wrapper around the real device answers the error query from counts the
 * test sets under a mutex, while its other calls go on to the pseudo-terminal. A session on a
 * clock the test moves then carries the counts to the recorded events, where the sentence is
 * looked for.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/LineErrors.h"
#include "serial/net/RoutingDevice.h"
#include "session/TerminalSession.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"

namespace marlin {
namespace {

TEST(LineErrors, TheTooltipNamesEachKindThatOccurredWithItsCount) {
  // The counts go by position: framing errors, overruns, parity errors, unsent bytes, BREAKs.
  // Kinds at zero are left out of the text, so {0, 0, 5, 512} starts with the parity errors.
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
      {{0, 0, 0, 0, 1}, "1 BREAK empfangen seit dem Öffnen"},
      {{2, 0, 0, 0, 3}, "2 Rahmenfehler, 3 BREAKs empfangen seit dem Öffnen"},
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

// The counts a test sets while the line's thread reads them.
class SharedCounts {
 public:
  void Set(const LineErrorCounts& counts) {
    const std::lock_guard lock(mutex_);
    counts_ = counts;
  }
  // Returns a copy made under the lock, so a reader gets the counts of one Set() and not a mix of
  // two.
  LineErrorCounts Get() const {
    const std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  // Mutable so that Get() can lock it through the const reference CountingLine holds.
  mutable std::mutex mutex_;
  LineErrorCounts counts_;
};

// A pseudo-terminal as a line whose driver counts errors: the counts are the test's.
class CountingLine final : public SerialDevice {
 public:
  CountingLine(std::unique_ptr<SerialDevice> line, const SharedCounts& counts)
      : line_(std::move(line)), counts_(counts) {}

  bool Open(std::int32_t port, const std::filesystem::path& dir) override {
    return line_->Open(port, dir);
  }
  bool IsOpen() const override { return line_->IsOpen(); }
  void Close() override { line_->Close(); }
  bool GetState(LineSettings& settings) override { return line_->GetState(settings); }
  bool SetState(const LineSettings& settings) override { return line_->SetState(settings); }
  std::int32_t QueuedInput() override { return line_->QueuedInput(); }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    return line_->Read(buffer, n);
  }
  WriteStatus WriteByte(std::uint8_t b) override { return line_->WriteByte(b); }
  // The one call not passed on: the wrapped pseudo-terminal has no counts to give.
  std::optional<LineErrorCounts> LineErrors() override { return counts_.Get(); }

 private:
  std::unique_ptr<SerialDevice> line_;
  // Not owned: the counts must outlive the device, so the test declares them before the options
  // and the session.
  const SharedCounts& counts_;
};

TEST(LineErrors, ThePortsTooltipTellsTheErrorsOnceThereAreAny) {
  test::TempDataDir data;
  test::PseudoTerminal line;
  data.LinkPort(1, line.DevicePath());
  SharedCounts counts;
  test::RecordedEvents events;
  SessionOptions options;
  options.device = std::make_unique<CountingLine>(MakeSerialDevice(data.Path() / "lock"), counts);
  options.portsDir = data.PortsDir();
  options.logPath = data.Path() / "Logfile.txt";
  auto now = std::chrono::steady_clock::now();
  // Session time moves only when tick() adds 50 ms, however long the waits really take.
  options.clock = [&now] { return now; };
  TerminalSession session(events, std::move(options));
  session.Start();
  const auto tick = [&] {
    now += std::chrono::milliseconds(50);
    session.Tick(now);
  };
  ASSERT_TRUE(test::WaitUntil([&] {
    tick();
    return session.Line().Opened();
  }));
  tick();
  EXPECT_EQ(events.LastReason().find("seit dem Öffnen"), std::string::npos) << events.LastReason();

  // Errors come with bytes: the driver is asked once they have come.
  counts.Set({3, 1, 0, 0});
  // Sent after the counts are set: the other way round, the query this byte brings about could
  // still read zeros.
  ASSERT_TRUE(line.SendFromTarget("x"));
  ASSERT_TRUE(test::WaitUntil([&] {
    tick();
    return events.LastReason().find("seit dem Öffnen") != std::string::npos;
  }));
  EXPECT_EQ(events.LastStatus(), "COM 1 (9600 Bd) offen");
  // The newline belongs to the search: the sentence must start a line of its own within the
  // reason.
  EXPECT_NE(events.LastReason().find("\n3 Rahmenfehler, 1 Überlauf seit dem Öffnen"),
            std::string::npos)
      << events.LastReason();
  session.Stop([] {});
}

}  // namespace
}  // namespace marlin
