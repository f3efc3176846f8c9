// TComPort on the Win32 serial layer, against COM5 as a real line whose far end echoes every
// byte (marlin-pty-peer under Wine). COM6 is the far end's control line: it stops and starts
// reading, closes the line and puts a new one under the same number. The line settings are
// checked from the far end after the run: 115200 baud, 8 data bits, no parity, 2 stop bits.

#include <gtest/gtest.h>
// The error codes alone: windows.h would rename TComPort::SetPort after a printer call.
#include <winerror.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "serial/ComPort.h"
#include "serial/LineWatch.h"
#include "serial/OutputQueue.h"
#include "serial/win32/Win32Errors.h"

namespace marlin {
namespace {

constexpr std::int32_t kLinePort = 5;
constexpr std::int32_t kControlPort = 6;
constexpr std::int32_t kLineBaud = 115200;
constexpr auto kDeadline = std::chrono::seconds(30);

// Takes `count` bytes from the port, waiting for them up to a generous deadline.
std::string TakeBytes(TComPort& port, std::size_t count) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<std::uint8_t> b = port.TakeByte()) {
      got.push_back(static_cast<char>(*b));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return got;
}

// Polls `condition` until it holds or a generous deadline passes; returns its last answer.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Numbered lines, so that a byte lost, doubled or out of order shows where.
std::string NumberedLines(std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::string EveryByteValue() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

class Win32ComPortTest : public testing::Test {
 protected:
  Win32ComPortTest() {
    port.SetPort(kLinePort);
    port.SetBaud(kLineBaud);
  }
  TComPort port;
};

TEST_F(Win32ComPortTest, OpensConfiguresAndCarriesEveryByteBothWays) {
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.Opened());
  EXPECT_TRUE(port.ConfigOK());
  const std::string bytes = EveryByteValue();
  for (char c : bytes) EXPECT_TRUE(port.SendByte(static_cast<std::uint8_t>(c)));
  EXPECT_EQ(TakeBytes(port, bytes.size()), bytes);
  EXPECT_EQ(port.InCount(), 0);
  EXPECT_EQ(port.ReadByte(), 0);
}

TEST_F(Win32ComPortTest, ReopensAfterCloseAndOnANewRate) {
  ASSERT_TRUE(port.Open());
  port.Close();
  EXPECT_FALSE(port.Opened());
  EXPECT_TRUE(port.SendByte('x'));  // closed: nothing written, still true
  ASSERT_TRUE(port.Open());
  port.SetBaud(9600);  // reopens the open port with the new rate
  EXPECT_TRUE(port.Opened());
  EXPECT_TRUE(port.ConfigOK());
  port.SetBaud(kLineBaud);
  EXPECT_TRUE(port.SendByte('A'));
  EXPECT_EQ(TakeBytes(port, 1), "A");
}

TEST_F(Win32ComPortTest, PortsWithoutADeviceDoNotOpenAndSaySo) {
  for (std::int32_t number : {0, 77, 105}) {
    SCOPED_TRACE(number);
    port.SetPort(number);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.LastOpenFailure().kind, OpenFailure::Kind::kNoDevice);
  }
}

// Wine lets a second program open a held port and takes any rate, so the other reasons are
// shown on the system's error codes.
TEST(Win32Errors, OpenErrorsGiveTheReason) {
  struct Case {
    std::uint32_t error;
    OpenFailure::Kind kind;
  };
  for (const Case& c : {Case{ERROR_FILE_NOT_FOUND, OpenFailure::Kind::kNoDevice},
                        Case{ERROR_PATH_NOT_FOUND, OpenFailure::Kind::kNoDevice},
                        Case{ERROR_ACCESS_DENIED, OpenFailure::Kind::kInUse},
                        Case{ERROR_SHARING_VIOLATION, OpenFailure::Kind::kInUse},
                        Case{ERROR_GEN_FAILURE, OpenFailure::Kind::kOther}}) {
    SCOPED_TRACE(c.error);
    const OpenFailure failure = Win32OpenFailure(c.error, "COM3");
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.device, "COM3");
    EXPECT_FALSE(DescribeOpenFailure(failure).empty());
  }
}

TEST(Win32Errors, OnlyErrorsOfAPortThatWentAwayMeanItIsGone) {
  for (std::uint32_t error : {ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED, ERROR_ACCESS_DENIED,
                              ERROR_NOT_READY, ERROR_BROKEN_PIPE}) {
    EXPECT_TRUE(MeansPortGone(error)) << error;
  }
  for (std::uint32_t error : {ERROR_IO_PENDING, ERROR_IO_INCOMPLETE, ERROR_NOT_SUPPORTED,
                              ERROR_INVALID_PARAMETER, ERROR_OPERATION_ABORTED}) {
    EXPECT_FALSE(MeansPortGone(error)) << error;
  }
}

// The far end's control line: each command is done when it comes back.
class Win32FarEndTest : public Win32ComPortTest {
 protected:
  Win32FarEndTest() {
    control.SetPort(kControlPort);
    control.SetBaud(kLineBaud);
  }
  void SetUp() override {
    ASSERT_TRUE(control.Open());
    ASSERT_TRUE(port.Open());
  }
  void Command(char command) {
    ASSERT_TRUE(control.SendByte(static_cast<std::uint8_t>(command)));
    ASSERT_EQ(TakeBytes(control, 1), std::string(1, command));
  }

  TComPort control;
};

TEST_F(Win32FarEndTest, AFarEndThatStopsReadingStallsTheQueueAndLaterGetsEverythingInOrder) {
  OutputQueue::Clock::time_point now{};
  OutputQueue queue([&now] { return now; });
  // What the line's thread does when it looks at the line: hands it what waits.
  const auto flush = [this, &queue] {
    std::array<std::uint8_t, OutputQueue::kCapacity> piece{};
    const OutputQueue::Front front = queue.Peek(piece);
    queue.Consume(front, port.WriteAvailable({piece.data(), front.size}));
  };
  Command('p');
  // Writes return whether or not the line takes anything: once the driver holds all it
  // will, a flush takes nothing and the queue fills.
  std::string sent;
  constexpr std::size_t kLinesPerStep = 20;
  constexpr std::size_t kMostBytes = 16 * 1024 * 1024;
  for (;;) {
    const std::string more = NumberedLines(sent.size(), kLinesPerStep);
    if (!queue.Enqueue(more)) break;
    sent += more;
    flush();
    ASSERT_LT(sent.size(), kMostBytes) << "the line never stopped taking bytes";
  }
  const std::size_t backlog = queue.Backlog();
  flush();
  EXPECT_EQ(queue.Backlog(), backlog);
  EXPECT_FALSE(queue.Stalled());
  now += OutputQueue::kStallTime;
  EXPECT_TRUE(queue.Stalled());
  EXPECT_FALSE(queue.Enqueue("x"));

  Command('r');
  std::string echoed;
  EXPECT_TRUE(WaitUntil([&] {
    flush();
    while (const std::optional<std::uint8_t> b = port.TakeByte()) {
      echoed.push_back(static_cast<char>(*b));
    }
    return echoed.size() >= sent.size();
  }));
  EXPECT_EQ(queue.Backlog(), 0u);
  EXPECT_FALSE(queue.Stalled());
  EXPECT_TRUE(echoed == sent) << "sent " << sent.size() << " bytes, " << echoed.size()
                              << " came back";
}

TEST_F(Win32FarEndTest, AClosedFarEndLosesThePortAndANewOneUnderItsNumberIsReopened) {
  LineWatch watch(port);
  LineWatch::Clock::time_point now{};
  LineWatch::Event event = LineWatch::Event::kNone;
  const auto tick = [&](LineWatch::Clock::duration step) {
    now += step;
    event = watch.Tick(now);
    return event;
  };
  constexpr auto kDisplayTick = std::chrono::milliseconds(50);

  Command('c');
  EXPECT_TRUE(WaitUntil([&] { return tick(kDisplayTick) == LineWatch::Event::kLost; }));
  EXPECT_TRUE(port.Lost());
  EXPECT_FALSE(port.Opened());

  Command('n');
  EXPECT_TRUE(
      WaitUntil([&] { return tick(LineWatch::kSettleTime) == LineWatch::Event::kReopened; }));
  ASSERT_TRUE(port.Opened());
  EXPECT_FALSE(port.Lost());
  EXPECT_TRUE(port.SendByte('B'));
  EXPECT_EQ(TakeBytes(port, 1), "B");
}

}  // namespace
}  // namespace marlin
