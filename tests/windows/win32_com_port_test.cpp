// TComPort on the Win32 serial layer, against COM5 as a real line whose far end echoes every
// byte (marlin-pty-peer under Wine). COM6 is the far end's control line: it stops and starts
// reading, closes the line and puts a new one under the same number. The line settings are
// checked from the far end after the run: 115200 baud, 8 data bits, no parity, 2 stop bits.
// The line's own thread is run on COM5 and on a network port whose server is this program.

#include <gtest/gtest.h>
// The error codes alone: windows.h would rename TComPort::SetPort after a printer call.
#include <winerror.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort.h"
#include "serial/LineThread.h"
#include "serial/LineWatch.h"
#include "serial/OutputQueue.h"
#include "serial/net/RoutingDevice.h"
#include "serial/win32/Win32Errors.h"
#include "tests/windows/loopback_server.h"

namespace marlin {
namespace {

constexpr std::int32_t kLinePort = 5;
constexpr std::int32_t kControlPort = 6;
constexpr std::int32_t kLineBaud = 115200;
constexpr auto kDeadline = std::chrono::seconds(30);
// What the far end sends unasked on its 's' command.
constexpr std::string_view kUnasked = "far end";

// Takes `count` bytes from the port in chunks, as the receive side does, waiting for them up
// to a generous deadline.
std::string TakeBytes(TComPort& port, std::size_t count) {
  std::string got;
  std::array<std::uint8_t, TComPort::kRxBufferSize> chunk{};
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    const std::size_t n = port.TakeChunk(std::span(chunk).first(count - got.size()));
    if (n > 0) {
      got.append(reinterpret_cast<const char*>(chunk.data()), n);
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

// DTR, RTS and BREAK through EscapeCommFunction and SetCommBreak, the input lines through
// GetCommModemStatus and an overlapped WaitCommEvent. A pseudo-terminal behind the COM port
// has no modem lines: what Wine refuses is reported with the reason, not hidden. A close with
// the event wait still out returns, and the port carries bytes after every control.
TEST_F(Win32ComPortTest, LineControlsAreDoneOrRefusedWithTheReasonAndTheEventWaitEnds) {
  std::atomic<int> told{0};
  port.WatchInputLines([&told] { ++told; });
  ASSERT_TRUE(port.Open());
  for (const OutputLine line : {OutputLine::kDtr, OutputLine::kRts, OutputLine::kBreak}) {
    for (const bool on : {true, false}) {
      const ControlResult result = port.SetOutputLine(line, on);
      const std::string refused =
          std::string(OutputLineName(line)) + " lässt sich nicht schalten: ";
      if (result.done) {
        EXPECT_TRUE(result.reason.empty()) << result.reason;
      } else {
        EXPECT_EQ(result.reason.rfind(refused, 0), 0u) << result.reason;
        EXPECT_GT(result.reason.size(), refused.size()) << result.reason;
      }
    }
  }
  EXPECT_NE(port.InputLinesWatch(), InputWatch::kNone);
  static_cast<void>(port.ReadInputLines());
  EXPECT_TRUE(port.SendByte('B'));
  EXPECT_EQ(TakeBytes(port, 1), "B");
  port.Close();
  EXPECT_EQ(port.InputLinesWatch(), InputWatch::kNone);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.SendByte('C'));
  EXPECT_EQ(TakeBytes(port, 1), "C");
}

// Wine lets a second program open a held port and takes any rate, so what the user reads
// for those errors is shown on the system's error codes.
TEST(Win32Errors, APortHeldElsewhereSaysSoAndOtherErrorsGiveTheSystemsWords) {
  for (const std::uint32_t error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    EXPECT_EQ(DescribeOpenFailure(Win32OpenFailure(error, "COM3")),
              "Belegt von einem anderen Programm")
        << error;
  }
  const std::string other = DescribeOpenFailure(Win32OpenFailure(ERROR_GEN_FAILURE, "COM3"));
  EXPECT_EQ(other.rfind("COM3: ", 0), 0u) << other;
  EXPECT_GT(other.size(), std::string("COM3: ").size()) << other;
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

// Until the driver holds a write the far end does not take: true once WriteAvailable takes
// nothing more.
bool FillUntilHeld(TComPort& port) {
  const std::string block(4096, 'w');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  constexpr std::size_t kMostBytes = 16 * 1024 * 1024;
  for (std::size_t sent = 0; sent < kMostBytes;) {
    const std::size_t taken = port.WriteAvailable({bytes, block.size()});
    if (taken == 0) return true;
    sent += taken;
  }
  return false;
}

// The write was started on another thread, as a transfer's answers are; Close must give it
// up all the same and come back.
TEST_F(Win32FarEndTest, CloseReturnsWhileAnotherThreadsWriteIsHeldByTheFarEnd) {
  Command('p');
  std::atomic<bool> held{false};
  std::atomic<bool> filled{false};
  std::atomic<bool> closed{false};
  std::thread writer([&] {
    filled = FillUntilHeld(port);
    held = true;
    // The thread stays: a thread's end would cancel its writes by itself.
    while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  EXPECT_TRUE(filled) << "the line never stopped taking bytes";
  std::atomic<bool> returned{false};
  std::thread closer([&] {
    port.Close();
    returned = true;
  });
  const bool closeReturned = WaitUntil([&] { return returned.load(); });
  closed = true;
  writer.join();
  if (!closeReturned) {
    closer.detach();
    FAIL() << "Close waits for a write the far end never takes";
  }
  closer.join();
  EXPECT_FALSE(port.Opened());
  // A fresh line for the tests after this one: the held bytes go with the old one. The port
  // sets it up as the run expects to find it at the end.
  Command('c');
  Command('n');
  EXPECT_TRUE(port.Open());
}

// The far end goes away while the driver holds a write: the bytes it never sent are told,
// not dropped without a word.
TEST_F(Win32FarEndTest, AWriteThatEndsShortIsCountedAsUnsent) {
  const std::optional<LineErrorCounts> clean = port.LineErrors();
  ASSERT_TRUE(clean);
  EXPECT_EQ(*clean, LineErrorCounts{});
  EXPECT_EQ(DescribeLineErrors(*clean), "");
  Command('p');
  ASSERT_TRUE(FillUntilHeld(port));
  Command('c');
  std::optional<LineErrorCounts> counts;
  EXPECT_TRUE(WaitUntil([&] {
    counts = port.LineErrors();
    return counts && counts->unsent > 0;
  }));
  if (counts) {
    EXPECT_NE(DescribeLineErrors(*counts).find("nicht gesendet seit dem Öffnen"),
              std::string::npos);
  }
  port.Close();
  Command('n');
  EXPECT_TRUE(port.Open());
}

// Keeps what the line's thread received, for the test's thread to read.
class Collector : public LineReceiver {
 public:
  void Received(std::span<const std::uint8_t> chunk) override {
    const std::lock_guard lock(mutex_);
    got_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  std::string Got() const {
    const std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  mutable std::mutex mutex_;
  std::string got_;
};

// Until the thread has not come back from its wait for a while: what the open and the last
// bytes set going is over.
void WaitUntilQuiet(const LineThread& line) {
  EXPECT_TRUE(WaitUntil([&line] {
    const std::uint64_t seen = line.Wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return line.Wakeups() == seen;
  }));
}

// How often the quiet thread of a line that stays silent comes back from its wait.
struct Silence {
  std::uint64_t wakeups = 0;
  std::chrono::steady_clock::duration elapsed{};
};

Silence MeasureSilence(const LineThread& line) {
  constexpr auto kSilence = std::chrono::milliseconds(500);
  WaitUntilQuiet(line);
  const auto from = std::chrono::steady_clock::now();
  const std::uint64_t quiet = line.Wakeups();
  std::this_thread::sleep_for(kSilence);
  const std::uint64_t after = line.Wakeups();
  return {after - quiet, std::chrono::steady_clock::now() - from};
}

std::string Describe(const Silence& silence) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(silence.elapsed);
  return "a silent line woke its thread " + std::to_string(silence.wakeups) + " times in " +
         std::to_string(ms.count()) + " ms";
}

std::optional<LineEvent> TakeEvent(LineThread& line, LineEventKind kind) {
  for (const LineEvent& event : line.TakeEvents()) {
    if (event.kind == kind) return event;
  }
  return std::nullopt;
}

// The answer to a control shows that the command woke the thread.
void ExpectAControlWakesIt(LineThread& line) {
  static_cast<void>(line.TakeEvents());
  WaitUntilQuiet(line);
  line.SetOutputLine(OutputLine::kDtr, true);
  std::optional<LineEvent> answer;
  EXPECT_TRUE(
      WaitUntil([&] { return (answer = TakeEvent(line, LineEventKind::kControl)).has_value(); }));
  if (answer) {
    EXPECT_EQ(answer->control.what, LineControl::kDtr);
  }
}

// COM5 owned by its own thread, as the program runs it; COM6 tells the far end what to do.
class Win32LineThreadTest : public testing::Test {
 protected:
  Win32LineThreadTest() : line(MakeSerialDevice(), {}, {}, collector, nullptr) {
    control.SetPort(kControlPort);
    control.SetBaud(kLineBaud);
  }
  void SetUp() override {
    ASSERT_TRUE(control.Open());
    line.Start();
    line.Open(kLinePort, kLineBaud, TComPort::kDefaultParity);
    ASSERT_TRUE(WaitUntil([this] { return line.Status().opened; }));
  }
  void Command(char command) {
    ASSERT_TRUE(control.SendByte(static_cast<std::uint8_t>(command)));
    ASSERT_EQ(TakeBytes(control, 1), std::string(1, command));
  }

  TComPort control;
  Collector collector;
  LineThread line;
};

// The thread sleeps on the line's read, write and events, not on a clock: an open line that
// stays silent does not wake it, while bytes the far end sends unasked, bytes to send and a
// command each still wake it. Wine refuses the wait for the input lines of a pseudo-terminal
// (GetCommModemStatus is not supported there), so they are looked at once a second; nothing
// else may wake the thread.
TEST_F(Win32LineThreadTest, ASilentLineLeavesItsThreadAsleepAndTheLineOrACommandWakesIt) {
  const Silence silence = MeasureSilence(line);
  const auto looks =
      static_cast<std::uint64_t>(1 + silence.elapsed / LineThread::kInputLookInterval);
  EXPECT_LE(silence.wakeups, looks) << Describe(silence);

  Command('s');
  EXPECT_TRUE(WaitUntil([this] { return collector.Got() == kUnasked; })) << collector.Got();

  ASSERT_TRUE(line.Send("echo"));
  const std::string both = std::string(kUnasked) + "echo";
  EXPECT_TRUE(WaitUntil([&] { return collector.Got() == both; })) << collector.Got();

  ExpectAControlWakesIt(line);
}

// The far end's close ends the read kept out: the thread hears of the loss from the line, and
// a new line under the number is opened again and carries bytes.
TEST_F(Win32LineThreadTest, AClosedFarEndIsLostAndANewLineUnderItsNumberIsOpenedAgain) {
  std::vector<LineEventKind> seen;
  const auto comes = [&](LineEventKind kind) {
    return WaitUntil([&] {
      for (const LineEvent& event : line.TakeEvents()) seen.push_back(event.kind);
      return std::find(seen.begin(), seen.end(), kind) != seen.end();
    });
  };
  Command('c');
  EXPECT_TRUE(comes(LineEventKind::kLost));
  Command('n');
  EXPECT_TRUE(comes(LineEventKind::kReopened));
  ASSERT_TRUE(line.Send("back"));
  EXPECT_TRUE(WaitUntil([this] { return collector.Got() == "back"; })) << collector.Got();
}

// Bytes the far end does not take are held in the driver's write; the thread sleeps until
// that write ends and then hands over the rest, so everything arrives in order once the far
// end reads again.
TEST_F(Win32LineThreadTest, BytesAStalledFarEndHoldsGoOutInOrderOnceItReadsAgain) {
  constexpr std::size_t kLinesPerStep = 20;
  constexpr std::size_t kMostBytes = 16 * 1024 * 1024;
  Command('p');
  std::string sent;
  std::string more = NumberedLines(0, kLinesPerStep);
  // Until the queue stays full while the thread sleeps: the driver holds a write.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    ASSERT_LT(sent.size(), kMostBytes) << "the line never stopped taking bytes";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the thread never slept on the write";
    if (line.Send(more)) {
      sent += more;
      more = NumberedLines(sent.size(), kLinesPerStep);
      continue;
    }
    const std::uint64_t wakeups = line.Wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (line.Wakeups() == wakeups && line.Backlog() > 0) break;
  }
  Command('r');
  EXPECT_TRUE(WaitUntil([&] { return collector.Got().size() >= sent.size(); }));
  EXPECT_TRUE(collector.Got() == sent)
      << "sent " << sent.size() << " bytes, " << collector.Got().size() << " came back";
}

// A network port on Windows is a socket: its thread sleeps on the socket's event, so a silent
// connection (raw TCP: no input lines to look at) does not wake it at all, and the far end's
// bytes, bytes to send, a command and the server's end still do.
TEST(Win32NetLineThread, ASilentConnectionLeavesItsThreadAsleepAndTheLineOrACommandWakesIt) {
  // Above 9: COM1 to COM9 are device names on Windows, which no file in ports/ may have.
  constexpr std::int32_t kNetPort = 17;
  constexpr auto kWithin = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
  test::LoopbackServer server;
  ASSERT_NE(server.Port(), 0);
  const std::filesystem::path portsDir =
      std::filesystem::temp_directory_path() / ("marlin-net-line-" + std::to_string(server.Port()));
  std::filesystem::create_directories(portsDir);
  std::ofstream(portsDir / ("com" + std::to_string(kNetPort)))
      << "tcp://127.0.0.1:" << server.Port() << "\n";
  {
    Collector collector;
    LineThread line(MakeSerialDevice(), portsDir, {}, collector, nullptr);
    line.Start();
    line.Open(kNetPort, kLineBaud, TComPort::kDefaultParity);
    ASSERT_TRUE(server.Accept(kWithin));
    ASSERT_TRUE(WaitUntil([&line] { return line.Status().opened; }));

    const Silence silence = MeasureSilence(line);
    EXPECT_EQ(silence.wakeups, 0u) << Describe(silence);

    ASSERT_TRUE(server.Send(kUnasked));
    EXPECT_TRUE(WaitUntil([&] { return collector.Got() == kUnasked; })) << collector.Got();
    ASSERT_TRUE(line.Send("echo"));
    EXPECT_EQ(server.Receive(4, kWithin), "echo");

    ExpectAControlWakesIt(line);

    server.Hang();
    EXPECT_TRUE(WaitUntil([&line] { return TakeEvent(line, LineEventKind::kLost).has_value(); }));
  }
  std::filesystem::remove_all(portsDir);
}

}  // namespace
}  // namespace marlin
