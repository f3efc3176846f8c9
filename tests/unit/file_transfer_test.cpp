// The file transfer as the session holds it: the receive thread drives the machine and its
// files, the window thread ticks it, cancels it and reads its state. The window must never
// wait for the disk, and what a cancelled sender still sends must not reach the screen.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/FileTransfer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "transfer/XmodemFrame.h"
#include "transfer/YmodemHeader.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Bounds a wait that only a fault would make long; no figure is asserted.
constexpr auto kHangLimit = 30s;

Bytes Block(std::uint8_t number, const Bytes& data) {
  Bytes frame;
  xmodem::AppendBlock(frame, number, data, xmodem::Check::kCrc16);
  return frame;
}

// What the transfer sent to the line, from whichever thread.
class LineRecord {
 public:
  FileTransfer::Line Line() {
    return [this](std::span<const std::uint8_t> bytes) {
      const std::lock_guard lock(mutex_);
      sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    };
  }
  Bytes Sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  Bytes sent_;
};

// A disk whose sync of a finished file holds until the test lets it go, as a slow USB stick
// or network folder would.
class HeldSync {
 public:
  void Enter() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  bool AwaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [this] { return entered_; });
  }
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class HeldFile : public xmodem::IncomingFile {
 public:
  explicit HeldFile(HeldSync& sync) : sync_(sync) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    written_.insert(written_.end(), bytes.begin(), bytes.end());
  }
  void Commit() override { sync_.Enter(); }

 private:
  HeldSync& sync_;
  Bytes written_;
};

class HeldFiles : public xmodem::ReceiveFiles {
 public:
  explicit HeldFiles(HeldSync& sync) : sync_(sync) {}
  std::unique_ptr<xmodem::IncomingFile> Create(const std::string&,
                                               std::optional<std::int64_t>) override {
    return std::make_unique<HeldFile>(sync_);
  }

 private:
  HeldSync& sync_;
};

// While the receive thread waits for the disk to sync a file, the window's calls (running?,
// tick, status, Esc) all return; the cancel takes effect once the disk is done.
TEST(FileTransferThreads, WindowNeverWaitsForTheDisk) {
  LineRecord line;
  FileTransfer transfer(line.Line(), [] { return Clock::now(); });
  HeldSync sync;
  transfer.StartReceive(xmodem::Protocol::kYmodem, std::make_unique<HeldFiles>(sync), "held");
  std::string reason;
  ASSERT_TRUE(transfer.TakeStatus(reason).has_value());

  std::thread receiveThread([&] {
    const Bytes data(xmodem::kShortData, 'd');
    for (const Bytes& chunk : {Block(0, xmodem::EncodeHeader({"f.bin", 100, {}})), Block(1, data),
                               Bytes{xmodem::kEot}, Bytes{xmodem::kEot}}) {
      transfer.OnReceived(chunk);
    }
  });
  ASSERT_TRUE(sync.AwaitEntered());
  auto window = std::async(std::launch::async, [&] {
    std::string why;
    bool running = transfer.Running();
    transfer.Tick(Clock::now());
    const std::optional<std::string> status = transfer.TakeStatus(why);
    transfer.Cancel();
    transfer.TakeStatus(why);
    running = running && transfer.Running();
    return running && status.has_value();
  });
  const bool returned = window.wait_for(kHangLimit) == std::future_status::ready;
  sync.Release();
  receiveThread.join();
  EXPECT_TRUE(returned) << "a window call waited for the disk";
  EXPECT_TRUE(window.get()) << "progress is shown while the disk works";

  std::optional<std::string> result;
  for (int tick = 0; tick < 3 && !(result = transfer.TakeStatus(reason)); ++tick) {
    transfer.Tick(Clock::now());
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->starts_with("YMODEM abgebrochen: ")) << *result;
  EXPECT_FALSE(transfer.Running());
  const Bytes sent = line.Sent();
  EXPECT_EQ(Bytes(sent.end() - xmodem::kCancelBytes, sent.end()),
            Bytes(xmodem::kCancelBytes, xmodem::kCan));
}

// After Esc the sender may still have most of a block on its way: that goes nowhere until
// the line has been quiet, then the target's text reaches the screen again. A sender that
// never falls quiet is let through after a bound.
TEST(FileTransferDrain, WhatTheSenderStillSendsIsDroppedUntilTheLineFallsQuiet) {
  for (const bool endless : {false, true}) {
    test::TempDir dir;
    LineRecord line;
    Clock::time_point now = Clock::now();
    FileTransfer transfer(line.Line(), [&] { return now; });
    transfer.StartXmodemReceive(dir.Path() / "x.bin");
    const Bytes block = Block(1, Bytes(xmodem::kShortData, 'b'));
    const std::span<const std::uint8_t> whole(block);
    EXPECT_EQ(transfer.OnReceived(whole.first(60)), 60u);
    transfer.Cancel();
    std::string reason;
    ASSERT_TRUE(transfer.TakeStatus(reason).value_or("").starts_with("XMODEM abgebrochen"));
    EXPECT_FALSE(transfer.Running());

    now += 200ms;
    EXPECT_EQ(transfer.OnReceived(whole.subspan(60)), block.size() - 60);
    const Bytes prompt = {'A', '>'};
    if (!endless) {
      now += 900ms;
      EXPECT_EQ(transfer.OnReceived(whole.first(10)), 10u) << "not quiet yet";
      now += 1100ms;
      EXPECT_EQ(transfer.OnReceived(prompt), 0u) << "quiet: the screen gets the stream";
      continue;
    }
    int dropped = 0;
    for (; dropped < 1000 && transfer.OnReceived(prompt) == prompt.size(); ++dropped) {
      now += 500ms;
    }
    EXPECT_GT(dropped, 2);
    EXPECT_LT(dropped, 1000) << "a sender that never stops is not dropped for ever";
    EXPECT_EQ(transfer.OnReceived(prompt), 0u);
  }
}

}  // namespace
}  // namespace marlin

namespace marlin {
namespace {

// What the window reads while a file comes in, and the result, on a clock moved by hand:
// bytes of the total, rate, time left, retries and errors, the count-down while the sender
// is silent, and the result with time and rate.
TEST(FileTransferView, SaysWhatHappens) {
  test::TempDir dir;
  LineRecord line;
  Clock::time_point now = Clock::now();
  FileTransfer transfer(line.Line(), [&] { return now; });
  transfer.StartYmodemReceive(dir.Path());
  EXPECT_EQ(transfer.View(now)->text,
            "YMODEM empfangen: noch keine Datei\n0 Bytes\n0 Wiederholungen, 0 Fehler");

  const std::uint64_t size = 4 * xmodem::kLongData;
  transfer.OnReceived(Block(0, xmodem::EncodeHeader({"big.bin", size, {}})));
  Bytes damaged = Block(1, Bytes(xmodem::kShortData, 'x'));
  damaged[10] ^= 0x01;
  for (std::uint8_t number = 1; number <= 2; ++number) {
    now += 500ms;
    Bytes frame;
    xmodem::AppendBlock(frame, number, Bytes(xmodem::kLongData, number), xmodem::Check::kCrc16);
    transfer.OnReceived(frame);
  }
  EXPECT_EQ(transfer.View(now)->percent, 50);
  EXPECT_EQ(transfer.View(now)->text,
            "YMODEM empfangen: Datei 1, big.bin\n2.048 von 4.096 Bytes (50 %)\n"
            "2 KB/s, noch 1,0 s\n0 Wiederholungen, 0 Fehler");
  transfer.OnReceived(damaged);
  now += 3s;
  transfer.Tick(now);
  EXPECT_EQ(transfer.View(now)->text,
            "YMODEM empfangen: Datei 1, big.bin\n2.048 von 4.096 Bytes (50 %)\n"
            "2 KB/s, noch 1,0 s\n1 Wiederholung, 1 Fehler\nwartet auf Antwort, 10 s");
  now += 3500ms;
  EXPECT_TRUE(transfer.View(now)->text.ends_with("\nwartet auf Antwort, 7 s"));

  for (std::uint8_t number = 3; number <= 4; ++number) {
    Bytes frame;
    xmodem::AppendBlock(frame, number, Bytes(xmodem::kLongData, number), xmodem::Check::kCrc16);
    transfer.OnReceived(frame);
  }
  transfer.OnReceived(Bytes{xmodem::kEot});
  transfer.OnReceived(Bytes{xmodem::kEot});
  transfer.OnReceived(Block(0, xmodem::EncodeHeader({})));
  std::string reason;
  std::optional<std::string> result;
  while (transfer.Running()) result = transfer.TakeStatus(reason);
  // 4096 bytes from the first block to the last answer, 7,5 s later.
  EXPECT_EQ(result, "YMODEM: 1 Datei empfangen, 4.096 Bytes in 7,5 s, 546 B/s");
  EXPECT_EQ(reason, "Empfangene Dateien gespeichert in " + dir.Path().string());
}

// The result's tooltip names the folder only when something was kept there.
TEST(FileTransferView, FolderNamedOnlyWhenFilesWereKept) {
  test::TempDir dir;
  LineRecord line;
  FileTransfer transfer(line.Line(), [] { return Clock::now(); });
  transfer.StartYmodemReceive(dir.Path());
  transfer.Cancel();
  std::string reason = "unchanged";
  std::optional<std::string> result;
  while (transfer.Running()) result = transfer.TakeStatus(reason);
  EXPECT_EQ(result, "YMODEM abgebrochen: noch keine Datei");
  EXPECT_EQ(reason, "");
}

}  // namespace
}  // namespace marlin
