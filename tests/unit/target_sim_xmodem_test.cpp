// The simulated target's XMODEM and YMODEM commands against Marlin's own machines.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "tools/target-sim/Monitor.h"
#include "tools/target-sim/Screens.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"

namespace marlin::sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A pause while neither side has anything to say: ticks come no faster.
constexpr auto kQuietPause = std::chrono::milliseconds(2);
constexpr int kMaxRounds = 10'000;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return bytes;
}

using test::ReadBytes;
using test::WriteBytes;

// The terminal's side: collects what its machine sends for the monitor.
struct TerminalEnd : xmodem::Sink {
  void SendBytes(std::span<const std::uint8_t> bytes) override {
    pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Report(const xmodem::Progress&) override {}
  std::string pending;
};

// Passes bytes both ways until the machine has ended and the monitor has left its side of
// the transfer, ticking both while neither has anything to say (a sender answers a request
// at a tick); returns all that the monitor sent.
std::string Converse(Monitor& monitor, xmodem::Machine& machine, TerminalEnd& end,
                     std::string fromMonitor) {
  std::string transcript;
  for (int round = 0; round < kMaxRounds; ++round) {
    if (!machine.Finished()) {
      machine.OnBytes(
          std::span(reinterpret_cast<const std::uint8_t*>(fromMonitor.data()), fromMonitor.size()),
          xmodem::Clock::now());
    }
    fromMonitor = monitor.Feed(std::exchange(end.pending, {}));
    if (fromMonitor.empty() && end.pending.empty()) {
      std::this_thread::sleep_for(kQuietPause);
      if (!machine.Finished()) machine.Tick(xmodem::Clock::now());
      fromMonitor = monitor.Tick();
    }
    transcript += fromMonitor;
    if (machine.Finished() && !monitor.Transferring()) return transcript;
  }
  ADD_FAILURE() << "the transfer never ended";
  return {};
}

TEST(TargetSimTransfer, XsendBringsAFileBackFromTheTarget) {
  test::TempDir store;
  test::TempDir local;
  WriteBytes(store.Path() / "LIST.TXT", Pattern(1000));
  Monitor monitor(store.Path());
  monitor.Start();
  const std::string announced = monitor.Feed("XSEND LIST.TXT\r");
  ASSERT_TRUE(monitor.Transferring()) << announced;
  TerminalEnd end;
  auto files = xmodem::DiskReceiveFiles::ToFile(local.Path() / "LIST.TXT",
                                                [](const fs::path&) { return true; });
  xmodem::Receiver receiver(xmodem::Protocol::kXmodem, end, files, xmodem::Clock::now());
  const std::string after = Converse(monitor, receiver, end, {});

  EXPECT_EQ(receiver.Status().outcome, xmodem::Outcome::kDone);
  Bytes expected = Pattern(1000);
  expected.resize(1024, xmodem::kPad);
  EXPECT_EQ(ReadBytes(local.Path() / "LIST.TXT"), expected);
  EXPECT_NE(after.find("XSEND fertig"), std::string::npos) << after;
  EXPECT_NE(after.find(kPrompt), std::string::npos);
}

TEST(TargetSimTransfer, YrecvStoresABatchOnTheTarget) {
  test::TempDir store;
  test::TempDir local;
  WriteBytes(local.Path() / "A.BIN", Pattern(3000));
  WriteBytes(local.Path() / "B.BIN", Pattern(7));
  Monitor monitor(store.Path());
  monitor.Start();
  const std::string announced = monitor.Feed("yrecv\r");
  ASSERT_TRUE(monitor.Transferring()) << announced;
  TerminalEnd end;
  xmodem::DiskSendFiles files({local.Path() / "A.BIN", local.Path() / "B.BIN"});
  xmodem::Sender sender(xmodem::Protocol::kYmodem, end, files, xmodem::Clock::now());
  // The receiver's first "C" went out right after the announcement.
  ASSERT_EQ(announced.back(), static_cast<char>(xmodem::kCrcRequest));
  const std::string after = Converse(monitor, sender, end, std::string(1, announced.back()));

  EXPECT_EQ(sender.Status().outcome, xmodem::Outcome::kDone);
  EXPECT_EQ(ReadBytes(store.Path() / "A.BIN"), Pattern(3000));
  EXPECT_EQ(ReadBytes(store.Path() / "B.BIN"), Pattern(7));
  EXPECT_NE(after.find("YRECV fertig, 2 Datei(en)"), std::string::npos) << after;
}

TEST(TargetSimTransfer, CommandsRefuseMissingOrUnsafeNames) {
  test::TempDir store;
  Monitor monitor(store.Path());
  monitor.Start();
  for (const char* command :
       {"XSEND\r", "XRECV ../x\r", "YSEND\r", "YRECV NAME\r", "XSEND A B\r"}) {
    const std::string answer = monitor.Feed(command);
    EXPECT_FALSE(monitor.Transferring()) << command;
    EXPECT_NE(answer.find(kPrompt), std::string::npos) << command << answer;
  }
}

}  // namespace
}  // namespace marlin::sim
