#include "terminal/ReceiveWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "persistence/ReceiveLog.h"
#include "serial/ComPort.h"
#include "serial/LineThread.h"
#include "serial/net/RoutingDevice.h"
#include "terminal/HistoryView.h"
#include "terminal/LineText.h"
#include "terminal/Replay.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using namespace std::string_literals;
using test::PseudoTerminal;
using test::TempDataDir;
using test::WaitUntil;

using test::ReadText;

std::string ScreenOf(const ScreenGrid& grid) {
  return grid.With([](const ScreenGrid& cells) { return FormatCells(cells); });
}

// The first eight cells of row 0, an empty cell as '.'.
std::string RowStart(const ScreenGrid& grid) {
  return grid.With([](const ScreenGrid& cells) {
    std::string text;
    for (int col = 0; col < 8; ++col) {
      text.push_back(cells.Cell(col, 0).Ch == 0 ? '.' : char(cells.Cell(col, 0).Ch));
    }
    return text;
  });
}

std::string ExpectedScreen(std::string_view stream) {
  ScreenGrid grid;
  Replay(grid, {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
  return FormatCells(grid);
}

// An observer that keeps what it hears and takes nothing, or, while `takeUntil` is set,
// takes the stream up to and including that byte as a binary transfer would.
class Recorder final : public ReceiveObserver {
 public:
  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override {
    const std::lock_guard lock(mutex_);
    heard_.append(chunk.begin(), chunk.end());
    chunks_.emplace_back(chunk.begin(), chunk.end());
    if (!takeUntil_) return 0;
    const auto end = std::find(chunk.begin(), chunk.end(), *takeUntil_);
    if (end == chunk.end()) return chunk.size();
    takeUntil_.reset();
    return static_cast<std::size_t>(end - chunk.begin()) + 1;
  }
  void TakeUntil(std::uint8_t last) {
    const std::lock_guard lock(mutex_);
    takeUntil_ = last;
  }
  std::string Heard() {
    const std::lock_guard lock(mutex_);
    return heard_;
  }
  std::vector<std::string> Chunks() {
    const std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  std::mutex mutex_;
  std::string heard_;
  std::vector<std::string> chunks_;
  std::optional<std::uint8_t> takeUntil_;
};

// The worker on the line's thread of a real pseudo-terminal reached through ports/com1, as
// the window runs it.
class ReceiveWorkerTest : public ::testing::Test {
 protected:
  ReceiveWorkerTest() {
    dir_.LinkPort(1, pty_.DevicePath());
    log_.Open(LogPath());
    worker_.AddObserver(heard_);
    line_.Start();
    line_.Open(1, TComPort::kDefaultBaud, 0);
    EXPECT_TRUE(WaitUntil([&] { return line_.Status().opened; }));
  }

  ~ReceiveWorkerTest() override {
    if (line_.Running()) {
      line_.RequestStop();
      line_.Join();
    }
    log_.Close();
  }

  std::filesystem::path LogPath() const { return dir_.Path() / "Logfile.txt"; }

  // The worker consumes a marker byte last, so everything sent before it has been handled.
  bool SendAndWaitFor(std::string_view bytes, std::string_view expectedScreen) {
    return pty_.SendFromTarget(bytes) &&
           WaitUntil([&] { return ScreenOf(grid_) == expectedScreen; });
  }

  PseudoTerminal pty_;
  TempDataDir dir_;
  ScreenGrid grid_;
  ReceiveLog log_;
  Recorder heard_;
  // What the grid showed each time the worker said it changed; read then, so a worker that
  // told it with the grid still locked would never get past its first chunk.
  std::mutex changedMutex_;
  std::vector<std::string> changedScreens_;
  ReceiveWorker worker_{grid_, log_, {}, [this] {
                          const std::string screen = RowStart(grid_);
                          const std::lock_guard lock(changedMutex_);
                          changedScreens_.push_back(screen);
                        }};
  LineThread line_{MakeSerialDevice(), dir_.PortsDir(), {}, worker_, {}};
};

// An observer hears the stream as the line delivered it, NULs and sequences included.
TEST_F(ReceiveWorkerTest, ObserverHearsTheWholeStream) {
  const std::string stream = "ab\x1b=  c\0\x1b[1;2H\r\n"s;
  ASSERT_TRUE(SendAndWaitFor(stream, ExpectedScreen(stream)));
  EXPECT_EQ(heard_.Heard(), stream);
}

// The window hears of a change once the bytes are in the grid and the grid is free.
TEST_F(ReceiveWorkerTest, ChangeIsToldAfterTheBytesAreInTheGrid) {
  ASSERT_TRUE(pty_.SendFromTarget("first"));
  ASSERT_TRUE(WaitUntil([&] {
    const std::lock_guard lock(changedMutex_);
    return !changedScreens_.empty() && changedScreens_.back() == "first...";
  }));
  // A sequence cut across chunks: what came before it is told while it waits for its rest.
  ASSERT_TRUE(pty_.SendFromTarget("ab\x1b="));
  EXPECT_TRUE(WaitUntil([&] {
    const std::lock_guard lock(changedMutex_);
    return changedScreens_.back() == "firstab.";
  }));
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
    return grid_.With([&](const ScreenGrid& grid) {
      view.Follow(grid);
      view.ScrollBy(grid, 1);
      view.CopyRows(grid, rows);
      return FormatCells(grid) == expected;
    });
  }));
  grid_.With([](const ScreenGrid& grid) {
    EXPECT_EQ(grid.History().Size(), 300 + 1 - ScreenGrid::kRows);
    EXPECT_EQ(FindText(grid, u"history row 0", {0, 0}, SearchDirection::Back),
              (TextMatch{{0, grid.FirstLine()}, 13}));
  });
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
  line_.RequestStop();
  line_.Join();
  log_.Close();
  EXPECT_EQ(ReadText(LogPath()), std::string("\r\n\x1b\x7f"
                                             "AB\x1b[1;2H"));
}

TEST_F(ReceiveWorkerTest, NulBytesDoNotShow) {
  EXPECT_TRUE(SendAndWaitFor("A\0\0B\0\r"s, ExpectedScreen("AB\r")));
  EXPECT_TRUE(
      SendAndWaitFor("\0\0\0"s
                     "C"s,
                     ExpectedScreen("AB\rC")));
}

// The worker flushes the log itself once the line falls silent: nothing on the main thread
// has to, and a crash then loses nothing that came before the pause.
TEST_F(ReceiveWorkerTest, LogReachesTheFileWhenTheLineFallsSilent) {
  worker_.LoggingOn = true;
  ASSERT_TRUE(SendAndWaitFor("logged\r\n", ExpectedScreen("logged\r\n")));
  EXPECT_TRUE(WaitUntil([&] { return ReadText(LogPath()) == "logged\r\n"; }))
      << ReadText(LogPath());
}

TEST_F(ReceiveWorkerTest, StopWhileSilentEndsWithThirteenAndClearsTheRequest) {
  line_.RequestStop();
  EXPECT_EQ(line_.Join(), kExitStoppedWhileWaiting);
  EXPECT_EQ(line_.StopRequest.load(), 0);
}

// A silent open line costs its thread no wake-up: it sleeps until the line or a command
// wakes it, however long nothing happens.
TEST_F(ReceiveWorkerTest, SilentLineNeverWakesItsThread) {
  ASSERT_TRUE(SendAndWaitFor("x", ExpectedScreen("x")));
  // The byte's own wakes (its read, the short gather after it) may end after the screen
  // showed it: count from the first quiet 50 ms. A thread woken on a clock never gets one.
  std::uint64_t before = line_.Wakeups();
  ASSERT_TRUE(WaitUntil([&] {
    const std::uint64_t seen = line_.Wakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    before = line_.Wakeups();
    return before == seen;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(line_.Wakeups(), before);
}

TEST_F(ReceiveWorkerTest, HungUpLineLeavesTheWorkerIdleAndStoppable) {
  ASSERT_TRUE(SendAndWaitFor("bye", ExpectedScreen("bye")));
  pty_.CloseFarEnd();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  line_.RequestStop();
  EXPECT_EQ(line_.Join(), kExitStoppedWhileWaiting);
}

TEST_F(ReceiveWorkerTest, ReopeningAndSendingWhileReceivingLosesNothing) {
  std::atomic<bool> done{false};
  std::thread mainSide([&] {
    // Few enough sends that the target's unread end never fills up.
    for (int i = 0; i < 400 && !done; ++i) {
      line_.Open(1, i % 2 == 0 ? 9600 : 19200, 0);
      line_.Send("k");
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
  std::atomic<int> reads{0};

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
    ++reads;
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
    worker_.AddObserver(taker_);
    worker_.AddObserver(watcher_);
    thread_ = std::make_unique<LineThread>(std::move(device), std::filesystem::path(),
                                           std::filesystem::path(), worker_, nullptr);
    thread_->Start();
    thread_->Open(1, TComPort::kDefaultBaud, 0);
    EXPECT_TRUE(WaitUntil([&] { return thread_->Status().opened; }));
  }
  ~ScriptedLineTest() override {
    if (thread_->Running()) {
      thread_->RequestStop();
      thread_->Join();
    }
  }

  // Pushes bytes and waits until the line's thread has taken all of them.
  bool Deliver(std::string_view bytes) {
    line_->Push(bytes);
    return WaitUntil([&] { return line_->QueuedInput() == 0; });
  }

  ScriptedLine* line_ = nullptr;
  ScreenGrid grid_;
  ReceiveLog log_;
  Recorder taker_;
  Recorder watcher_;
  std::atomic<int> beeps_{0};
  ReceiveWorker worker_{grid_, log_, [this] { ++beeps_; }};
  std::unique_ptr<LineThread> thread_;
};

// What the port holds is taken at once and goes to the observers and the screen as one
// chunk; its bells ring once.
TEST_F(ScriptedLineTest, WhatThePortHoldsIsOneChunk) {
  const std::string burst = "\a" + std::string(1000, 'x') + "\a\a";
  line_->Push(burst);
  ASSERT_TRUE(WaitUntil([&] { return beeps_ > 0; }));
  EXPECT_EQ(watcher_.Chunks(), std::vector<std::string>{burst});
  EXPECT_EQ(line_->reads.load(), 1);
  EXPECT_EQ(beeps_.load(), 1);
  EXPECT_EQ(ScreenOf(grid_), ExpectedScreen(burst));
}

// A binary transfer takes the stream from the middle of a chunk to the middle of a later
// one: neither the screen nor a later observer sees its bytes, NULs included, and what
// follows reaches both again.
TEST_F(ScriptedLineTest, ObserverTakesTheStreamOver) {
  ASSERT_TRUE(Deliver("AB"));
  taker_.TakeUntil(0x04);
  ASSERT_TRUE(Deliver("\x01\0\x1b[2J"s));
  ASSERT_TRUE(
      Deliver("\xff\r\x04"
              "CD"s));
  const std::string expected = ExpectedScreen("ABCD");
  EXPECT_TRUE(WaitUntil([&] { return ScreenOf(grid_) == expected; })) << ScreenOf(grid_);
  EXPECT_EQ(taker_.Heard(),
            "AB\x01\0\x1b[2J\xff\r\x04"
            "CD"s);
  EXPECT_EQ(watcher_.Heard(), "ABCD");
}

// The observers (and the log before them) run without the grid lock: a display that holds
// it does not hold up the echo an upload or a typist waits for.
TEST_F(ScriptedLineTest, ObserversHearTheLineWhileTheDisplayHoldsTheGrid) {
  grid_.With([&](const ScreenGrid&) {
    line_->Push("echo");
    EXPECT_TRUE(WaitUntil([&] { return watcher_.Heard() == "echo"; }));
  });
  const std::string expected = ExpectedScreen("echo");
  EXPECT_TRUE(WaitUntil([&] { return ScreenOf(grid_) == expected; }));
}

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
  thread_->RequestStop();
  EXPECT_EQ(thread_->Join(), kExitStoppedWhileWaiting);
  EXPECT_EQ(grid_.ShownCursor().col, 2);
  EXPECT_EQ(grid_.ShownCursor().row, 0);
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

// A running line on a busy device.
struct WorkerOnBusyLine {
  explicit WorkerOnBusyLine(bool readsFail) {
    auto owned = std::make_unique<BusyLineDevice>(readsFail);
    device = owned.get();
    line = std::make_unique<LineThread>(std::move(owned), std::filesystem::path(),
                                        std::filesystem::path(), worker, nullptr);
    line->Start();
    line->Open(1, TComPort::kDefaultBaud, 0);
  }

  BusyLineDevice* device = nullptr;
  ScreenGrid grid;
  ReceiveLog log;
  ReceiveWorker worker{grid, log};
  std::unique_ptr<LineThread> line;
};

// A peer that floods one endless sequence (ESC [ and digits without end): the interpreter
// never leaves it, yet a stop ends the thread after the chunk in hand, without waiting for
// the sequence's rest.
class EndlessSequence final : public FakeLine {
 public:
  std::int32_t QueuedInput() override { return 4096; }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    std::fill_n(buffer, n, std::uint8_t{'1'});
    if (reads++ == 0 && n >= 2) std::copy_n("\x1b[", 2, buffer);
    return n;
  }

  std::atomic<int> reads{0};
};

TEST(ReceiveWorkerStop, StopInsideAnEndlessSequenceEndsAfterTheChunkInHand) {
  auto owned = std::make_unique<EndlessSequence>();
  EndlessSequence* device = owned.get();
  ScreenGrid grid;
  ReceiveLog log;
  ReceiveWorker worker(grid, log);
  LineThread line(std::move(owned), {}, {}, worker, nullptr);
  line.Start();
  line.Open(1, TComPort::kDefaultBaud, 0);
  ASSERT_TRUE(WaitUntil([&] { return device->reads > 3; }));
  line.RequestStop();
  EXPECT_EQ(line.Join(), kExitStoppedAfterByte);
  EXPECT_EQ(grid.ShownCursor().col, 0);
}

TEST(ReceiveWorkerStop, StopWhileBytesKeepArrivingEndsWithZeroAndKeepsTheRequest) {
  WorkerOnBusyLine line(false);
  ASSERT_TRUE(WaitUntil([&] { return line.grid.ShownCursor().row == 24; }));
  line.line->RequestStop();
  EXPECT_EQ(line.line->Join(), kExitStoppedAfterByte);
  EXPECT_EQ(line.line->StopRequest.load(), kStopRequestValue);
}

TEST(ReceiveWorkerStop, FailingReadsAreWaitedOutNotSpunOn) {
  WorkerOnBusyLine line(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  line.line->RequestStop();
  EXPECT_EQ(line.line->Join(), kExitStoppedWhileWaiting);
  // One read per 10 ms poll is about 20; a worker spinning on the port makes many thousands.
  const int reads = line.device->reads.load();
  EXPECT_GE(reads, 1);
  EXPECT_LT(reads, 1000);
}

TEST(ReceiveWorkerStop, WorkerWithoutAPortIdlesUntilStopped) {
  ScreenGrid grid;
  ReceiveLog log;
  ReceiveWorker worker(grid, log);
  LineThread line(MakeSerialDevice(), {}, {}, worker, nullptr);
  line.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  line.RequestStop();
  EXPECT_EQ(line.Join(), kExitStoppedWhileWaiting);
}

}  // namespace
}  // namespace marlin
