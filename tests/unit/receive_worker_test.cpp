#include "terminal/ReceiveWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "persistence/ReceiveLog.h"
#include "serial/ComPort.h"
#include "terminal/HistoryView.h"
#include "terminal/LineText.h"
#include "terminal/Replay.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using namespace std::string_literals;
using test::PseudoTerminal;
using test::TempDataDir;
using test::WaitUntil;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ScreenOf(const ScreenGrid& grid) {
  std::lock_guard lock(grid.Mutex());
  return FormatCells(grid);
}

std::string ExpectedScreen(std::string_view stream) {
  ScreenGrid grid;
  Replay(grid, {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
  return FormatCells(grid);
}

// The worker on a real pseudo-terminal reached through ports/com1, as the window runs it.
class ReceiveWorkerTest : public ::testing::Test {
 protected:
  ReceiveWorkerTest() {
    dir_.LinkPort(1, pty_.DevicePath());
    log_.Open(LogPath());
    worker_.ReceivePort = &port_;
    worker_.Start();
    EXPECT_TRUE(port_.Open());
  }

  ~ReceiveWorkerTest() override {
    if (worker_.Running()) {
      worker_.StopRequest = kStopRequestValue;
      worker_.Join();
    }
    port_.Close();
    log_.Close();
  }

  std::filesystem::path LogPath() const { return dir_.Path() / "Logfile.txt"; }

  // The worker consumes a marker byte last, so everything sent before it has been handled.
  bool SendAndWaitFor(std::string_view bytes, std::string_view expectedScreen) {
    return pty_.SendFromTarget(bytes) &&
           WaitUntil([&] { return ScreenOf(grid_) == expectedScreen; });
  }

  // The bytes the worker's listener has heard.
  std::string Heard() {
    const std::lock_guard lock(heardMutex_);
    return heard_;
  }

  PseudoTerminal pty_;
  TempDataDir dir_;
  TComPort port_{dir_.PortsDir()};
  ScreenGrid grid_;
  ReceiveLog log_;
  std::mutex heardMutex_;
  std::string heard_;
  ReceiveWorker worker_{grid_, log_, {}, [this](std::uint8_t b) {
                          const std::lock_guard lock(heardMutex_);
                          heard_ += static_cast<char>(b);
                        }};
};

TEST_F(ReceiveWorkerTest, ListenerHearsTheBytesTheLoopTakesButNotASequencesRest) {
  const std::string stream = "ab\x1b=  c\x1b[1;2H\r\n";
  ASSERT_TRUE(SendAndWaitFor(stream, ExpectedScreen(stream)));
  EXPECT_EQ(Heard(),
            "ab\x1b"
            "c\x1b\r\n");
}

TEST_F(ReceiveWorkerTest, StreamLandsInTheGridAsReplayShowsIt) {
  const std::string stream =
      "\x1b"
      "c\x1b[1mMarlin\x1b[0m ready\r\n"
      "\x1b[31mred\x1b[44m on blue\x1b[0m\r\n"
      "\x1b=\x2a\x30"
      "row 10 col 16\x1b[5;70H12345678901234\x1b[3;0H\x1b[L\tTabbed\x08";
  const std::string expected = ExpectedScreen(stream);
  EXPECT_TRUE(SendAndWaitFor(stream, expected)) << ScreenOf(grid_) << "\nwanted\n" << expected;
}

// The window reads the history under the grid lock while the worker pushes rows into it.
TEST_F(ReceiveWorkerTest, HistoryIsReadUnderTheGridLockWhileRowsArrive) {
  std::string stream;
  for (int i = 0; i < 300; ++i) stream += "history row " + std::to_string(i) + "\r\n";
  const std::string expected = ExpectedScreen(stream);
  ASSERT_TRUE(pty_.SendFromTarget(stream));
  HistoryView view;
  HistoryView::Rows rows;
  ASSERT_TRUE(WaitUntil([&] {
    const std::lock_guard lock(grid_.Mutex());
    view.Follow(grid_);
    view.ScrollBy(grid_, 1);
    view.CopyRows(grid_, rows);
    return FormatCells(grid_) == expected;
  }));
  const std::lock_guard lock(grid_.Mutex());
  EXPECT_EQ(grid_.History().Size(), 300 + 1 - ScreenGrid::kRows);
  EXPECT_EQ(FindText(grid_, u"history row 0", {0, 0}, SearchDirection::Back),
            (TextMatch{{0, grid_.FirstLine()}, 13}));
}

TEST_F(ReceiveWorkerTest, LogHoldsExactlyTheLoggedBytesWithoutNuls) {
  ASSERT_TRUE(SendAndWaitFor("before", ExpectedScreen("before")));
  worker_.LoggingOn = true;
  const std::string logged =
      "\r\n\x1b\x7f"
      "A\0B\x1b[1;2H"s;
  ASSERT_TRUE(SendAndWaitFor(logged, ExpectedScreen(std::string("before") + logged)));
  worker_.LoggingOn = false;
  ASSERT_TRUE(SendAndWaitFor("after", ExpectedScreen("before" + logged + "after")));
  worker_.StopRequest = kStopRequestValue;
  worker_.Join();
  log_.Close();
  EXPECT_EQ(ReadFile(LogPath()), std::string("\r\n\x1b\x7f"
                                             "AB\x1b[1;2H"));
}

TEST_F(ReceiveWorkerTest, NulBytesNeitherShowNorEnterTheReplyLine) {
  const std::string stream = "A\0\0B\0\r"s;
  EXPECT_TRUE(SendAndWaitFor(stream, ExpectedScreen("AB\r")));
  EXPECT_EQ(worker_.ReplyLine(), "");  // the CR ended the line "AB"
  ASSERT_TRUE(SendAndWaitFor("\0C\0D"s, ExpectedScreen("AB\rCD")));
  EXPECT_EQ(worker_.ReplyLine(), "CD");
}

struct ReplyCase {
  const char* name;
  std::string line;
  char expected;
};

class ReplyStateTest : public ReceiveWorkerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyStateTest, CarriageReturnEndsALineAndItsLastMarkerWins) {
  worker_.ReplyState = kReplyWaiting;
  // The trailing '#' is handled after the line's CR, so once it shows the reply was seen.
  const std::string stream =
      "\x1b"
      "c" +
      GetParam().line + "#";
  ASSERT_TRUE(SendAndWaitFor(stream, ExpectedScreen(stream)));
  EXPECT_EQ(worker_.ReplyState.load(), GetParam().expected);
  // The line that held a marker is kept whole, as collected, for the main thread to show.
  std::string collected;
  for (const char c : GetParam().line.substr(0, GetParam().line.find('\r'))) {
    if (static_cast<unsigned char>(c) >= 0x20 && collected.size() < kReplyLineMax) collected += c;
  }
  const bool marked = GetParam().expected != kReplyWaiting;
  EXPECT_EQ(worker_.LastReplyLine(), marked ? collected : "");
}

INSTANTIATE_TEST_SUITE_P(
    Markers, ReplyStateTest,
    ::testing::Values(
        ReplyCase{"Next", "Block 1 ok ..Q\r\n", kReplyNext},
        ReplyCase{"Error", "ERR: Pruefsumme\r\n", kReplyError},
        ReplyCase{"End", "Ende des Empfangs\r\n", kReplyEnd},
        ReplyCase{"NextBeatsError", "ERR: ..Q\r", kReplyNext},
        ReplyCase{"EndBeatsAll", "..Q ERR: Ende des\r", kReplyEnd},
        ReplyCase{"NoMarkerKeepsState", "hello\r\n", kReplyWaiting},
        ReplyCase{"LineFeedNeitherEndsNorEntersALine", "..\nQ\r", kReplyNext},
        ReplyCase{"ControlBytesStayOut", ".\a.Q\r", kReplyNext},
        ReplyCase{"MarkerOnlyBeforeCarriageReturnCounts", "..Q", kReplyWaiting},
        ReplyCase{"MarkerPastTheFirst120BytesIsNotSeen", std::string(118, 'x') + "..Q\r",
                  kReplyWaiting},
        ReplyCase{"MarkerEndingAtByte120IsSeen", std::string(117, 'x') + "..Q\r", kReplyNext},
        ReplyCase{"HighBytesCountAsPrintable", std::string(117, '\xe4') + "..Q\r", kReplyNext}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveWorkerTest, LongLineIsShownWholeButOnlyItsStartCollected) {
  const std::string line(150, 'z');
  ASSERT_TRUE(SendAndWaitFor(line, ExpectedScreen(line)));
  EXPECT_EQ(worker_.ReplyLine(), std::string(kReplyLineMax, 'z'));
}

TEST_F(ReceiveWorkerTest, StopWhileSilentEndsWithThirteenAndClearsTheRequest) {
  worker_.StopRequest = kStopRequestValue;
  EXPECT_EQ(worker_.Join(), kExitStoppedWhileWaiting);
  EXPECT_EQ(worker_.StopRequest.load(), 0);
}

TEST_F(ReceiveWorkerTest, HungUpLineLeavesTheWorkerIdleAndStoppable) {
  ASSERT_TRUE(SendAndWaitFor("bye", ExpectedScreen("bye")));
  pty_.CloseFarEnd();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  worker_.StopRequest = kStopRequestValue;
  EXPECT_EQ(worker_.Join(), kExitStoppedWhileWaiting);
}

TEST_F(ReceiveWorkerTest, ReopeningAndSendingWhileReceivingLosesNothing) {
  std::atomic<bool> done{false};
  std::thread mainSide([&] {
    // Few enough sends that the target's unread end never fills up.
    for (int i = 0; i < 400 && !done; ++i) {
      port_.SetBaud(i % 2 == 0 ? 9600 : 19200);
      port_.SendByte('k');
    }
  });
  std::string stream;
  for (int i = 0; i < 200; ++i) stream += "line " + std::to_string(i) + "\r\n";
  const bool arrived = SendAndWaitFor(stream, ExpectedScreen(stream));
  done = true;
  mainSide.join();
  EXPECT_TRUE(arrived) << ScreenOf(grid_);
}

// A serial line without a driver behind it: it opens, takes any setting and any byte; the
// lines below decide what is received.
class FakeLine : public SerialDevice {
 public:
  bool Open(std::int32_t, const std::filesystem::path&) override { return open_ = true; }
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  bool GetState(LineSettings&) override { return true; }
  bool SetState(const LineSettings&) override { return true; }
  WriteStatus WriteByte(std::uint8_t) override { return WriteStatus::kWritten; }

 private:
  bool open_ = false;
};

// A line the test fills by hand. What it pushes is waiting in the driver at once, so once
// InCount() reads 0 the worker has taken every byte: a test can tell that the worker now
// waits in the middle of a sequence.
class ScriptedLine final : public FakeLine {
 public:
  void Push(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    queue_.append(bytes);
  }
  std::int32_t QueuedInput() override {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(queue_.size());
  }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    std::lock_guard lock(mutex_);
    const auto count = std::min(queue_.size(), static_cast<std::size_t>(n));
    std::copy_n(queue_.begin(), count, buffer);
    queue_.erase(0, count);
    return static_cast<std::int32_t>(count);
  }

 private:
  std::mutex mutex_;
  std::string queue_;
};

class ScriptedLineTest : public ::testing::Test {
 protected:
  ScriptedLineTest() {
    auto device = std::make_unique<ScriptedLine>();
    line_ = device.get();
    port_ = std::make_unique<TComPort>(std::move(device), std::filesystem::path());
    port_->Open();
    worker_.ReceivePort = port_.get();
    worker_.Start();
  }
  ~ScriptedLineTest() override {
    if (worker_.Running()) {
      worker_.StopRequest = kStopRequestValue;
      worker_.Join();
    }
  }

  // Pushes bytes and waits until the worker has taken all of them.
  bool Deliver(std::string_view bytes) {
    line_->Push(bytes);
    return WaitUntil([&] { return port_->InCount() == 0; });
  }

  ScriptedLine* line_ = nullptr;
  std::unique_ptr<TComPort> port_;
  ScreenGrid grid_;
  ReceiveLog log_;
  ReceiveWorker worker_{grid_, log_};
};

TEST_F(ScriptedLineTest, SequenceSplitAcrossReadsCompletesWhenTheRestArrives) {
  ASSERT_TRUE(Deliver("\x1b["));
  ASSERT_TRUE(Deliver("12;"));  // the worker now waits in the middle of the sequence
  const std::string expected = ExpectedScreen("\x1b[12;40Hx");
  ASSERT_TRUE(Deliver("40Hx"));
  EXPECT_TRUE(WaitUntil([&] { return ScreenOf(grid_) == expected; })) << ScreenOf(grid_);
}

TEST_F(ScriptedLineTest, StopInTheMiddleOfASequenceAbandonsIt) {
  ASSERT_TRUE(Deliver("ab"));
  ASSERT_TRUE(WaitUntil([&] { return ScreenOf(grid_) == ExpectedScreen("ab"); }));
  ASSERT_TRUE(Deliver("\x1b=\x38"));  // the column byte never comes
  worker_.StopRequest = kStopRequestValue;
  EXPECT_EQ(worker_.Join(), kExitStoppedWhileWaiting);
  EXPECT_EQ(grid_.ShownCol.load(), 2);
  EXPECT_EQ(grid_.ShownRow.load(), 0);
  EXPECT_EQ(ScreenOf(grid_), ExpectedScreen("ab"));
}

// A line whose driver always reports bytes waiting. Its reads deliver them, so the worker
// never has to wait; or they fail, as an adapter in trouble's may.
class BusyLineDevice final : public FakeLine {
 public:
  explicit BusyLineDevice(bool readsFail) : readsFail_(readsFail) {}
  std::int32_t QueuedInput() override { return 4096; }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    ++reads;
    if (readsFail_) return 0;
    std::fill_n(buffer, n, std::uint8_t{'.'});
    return n;
  }

  std::atomic<int> reads{0};

 private:
  const bool readsFail_;
};

// A running worker on a busy line.
struct WorkerOnBusyLine {
  explicit WorkerOnBusyLine(bool readsFail) {
    auto owned = std::make_unique<BusyLineDevice>(readsFail);
    device = owned.get();
    port = std::make_unique<TComPort>(std::move(owned), std::filesystem::path());
    port->Open();
    worker.ReceivePort = port.get();
    worker.Start();
  }

  BusyLineDevice* device = nullptr;
  std::unique_ptr<TComPort> port;
  ScreenGrid grid;
  ReceiveLog log;
  ReceiveWorker worker{grid, log};
};

TEST(ReceiveWorkerStop, StopWhileBytesKeepArrivingEndsWithZeroAndKeepsTheRequest) {
  WorkerOnBusyLine line(false);
  ASSERT_TRUE(WaitUntil([&] { return line.grid.ShownRow.load() == 24; }));
  line.worker.StopRequest = kStopRequestValue;
  EXPECT_EQ(line.worker.Join(), kExitStoppedAfterByte);
  EXPECT_EQ(line.worker.StopRequest.load(), kStopRequestValue);
}

TEST(ReceiveWorkerStop, FailingReadsAreWaitedOutNotSpunOn) {
  WorkerOnBusyLine line(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  line.worker.StopRequest = kStopRequestValue;
  EXPECT_EQ(line.worker.Join(), kExitStoppedWhileWaiting);
  // One read per 10 ms poll is about 20; a worker spinning on the port makes many thousands.
  const int reads = line.device->reads.load();
  EXPECT_GE(reads, 1);
  EXPECT_LT(reads, 1000);
}

TEST(ReceiveWorkerStop, WorkerWithoutAPortIdlesUntilStopped) {
  ScreenGrid grid;
  ReceiveLog log;
  ReceiveWorker worker(grid, log);
  worker.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  worker.StopRequest = kStopRequestValue;
  EXPECT_EQ(worker.Join(), kExitStoppedWhileWaiting);
}

}  // namespace
}  // namespace marlin
