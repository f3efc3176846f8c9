// The simulated target's ZMODEM commands against Marlin's own machines.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "tools/target-sim/Monitor.h"
#include "tools/target-sim/Screens.h"
#include "transfer/TransferFiles.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFiles.h"

namespace marlin::sim {
namespace {

using test::Bytes;

// Bounds the exchange, so that two ends waiting for each other fail the test instead of hanging
// it.
constexpr int kMaxRounds = 10'000;

// Yields i * 11 + 5 modulo 256: 5, 16, 27 and so on. As 11 is odd, any 256 bytes in a row hold
// each value once, so the longer files also carry the bytes ZMODEM has to escape, such as 0x18.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + 5);
  return bytes;
}

// The terminal's side: collects what its machine sends for the monitor.
struct TerminalEnd : xmodem::Sink {
  // Only collects: Converse hands the bytes on later, so neither end is called from inside the
  // other's send.
  void SendBytes(std::span<const std::uint8_t> bytes) override {
    pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Report(const xmodem::Progress&) override {}
  std::string pending;
};

// Passes bytes both ways, the monitor's announcement first, until the machine has ended and
// the monitor has left its side of the transfer; returns all that the monitor sent after.
std::string Converse(Monitor& monitor, xmodem::Machine& machine, TerminalEnd& end,
                     std::string fromMonitor) {
  std::string transcript;
  for (int round = 0; round < kMaxRounds; ++round) {
    // A finished machine gets no more input, but the monitor is still fed, with an empty string if
    // need be, until it has left the transfer too.
    if (!machine.Finished()) {
      machine.OnBytes(
          std::span(reinterpret_cast<const std::uint8_t*>(fromMonitor.data()), fromMonitor.size()),
          xmodem::Clock::now());
    }
    // The exchange empties pending, so no byte reaches the monitor twice.
    fromMonitor = monitor.Feed(std::exchange(end.pending, {}));
    transcript += fromMonitor;
    if (machine.Finished() && !monitor.Transferring()) return transcript;
  }
  ADD_FAILURE() << "the transfer never ended";
  // With an empty transcript the caller's search for the closing message fails as well.
  return {};
}

TEST(TargetSimZmodem, ZsendBringsABatchFromTheTarget) {
  test::TempDir store;
  test::TempDir local;
  test::WriteBytes(store.Path() / "A.BIN", Pattern(5000));
  test::WriteBytes(store.Path() / "B.BIN", Pattern(1));
  Monitor monitor(store.Path());
  monitor.Start();
  // Typed in lower case here and in upper case in the ZRECV test, so both spellings are covered.
  const std::string announced = monitor.Feed("zsend A.BIN B.BIN\r");
  ASSERT_TRUE(monitor.Transferring()) << announced;
  // The target's ZRQINIT follows the announcement, as a terminal's auto-start expects it.
  EXPECT_NE(announced.find("**\x18"
                           "B00"),
            std::string::npos);
  TerminalEnd end;
  zmodem::DiskReceiveFiles files(local.Path());
  zmodem::Receiver receiver(end, files, xmodem::Clock::now());
  const std::string after = Converse(monitor, receiver, end, announced);

  EXPECT_EQ(receiver.Status().outcome, xmodem::Outcome::kDone);
  EXPECT_EQ(test::ReadBytes(local.Path() / "A.BIN"), Pattern(5000));
  EXPECT_EQ(test::ReadBytes(local.Path() / "B.BIN"), Pattern(1));
  EXPECT_NE(after.find("ZSEND fertig, 2 Datei(en)"), std::string::npos) << after;
  EXPECT_NE(after.find(kPrompt), std::string::npos);
}

TEST(TargetSimZmodem, ZrecvStoresABatchOnTheTarget) {
  test::TempDir store;
  test::TempDir local;
  test::WriteBytes(local.Path() / "C.BIN", Pattern(3000));
  // These 10 bytes are also the first 10 of the new content, so only the comparison of all 3000
  // bytes below proves the replacement.
  test::WriteBytes(store.Path() / "C.BIN", Pattern(10));  // the target's copy is replaced
  Monitor monitor(store.Path());
  monitor.Start();
  const std::string announced = monitor.Feed("ZRECV\r");
  ASSERT_TRUE(monitor.Transferring()) << announced;
  // The literal is split because a hex escape takes every hex digit that follows: B01 would become
  // part of \x18.
  EXPECT_NE(announced.find("**\x18"
                           "B01"),
            std::string::npos);
  TerminalEnd end;
  xmodem::DiskSendFiles files({local.Path() / "C.BIN"});
  zmodem::Sender sender(end, files, xmodem::Clock::now());
  const std::string after = Converse(monitor, sender, end, announced);

  EXPECT_EQ(sender.Status().outcome, xmodem::Outcome::kDone);
  EXPECT_EQ(test::ReadBytes(store.Path() / "C.BIN"), Pattern(3000));
  EXPECT_NE(after.find("ZRECV fertig, 1 Datei(en)"), std::string::npos) << after;
}

TEST(TargetSimZmodem, HelpListsTheCommands) {
  EXPECT_NE(HelpText().find("ZSEND name..."), std::string::npos);
  EXPECT_NE(HelpText().find("ZRECV"), std::string::npos);
}

}  // namespace
}  // namespace marlin::sim
