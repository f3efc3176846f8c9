#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/LineWatch.h"
#include "serial/posix/BaudRate.h"
#include "serial/posix/LineLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortBytes.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::PseudoTerminal;
using test::TakeBytes;
using test::TempDataDir;
using test::WaitUntil;
using Event = LineWatch::Event;

constexpr std::int32_t kComPort = 2;

// A port on a pseudo-terminal that can go away (its far end closed, as an unplugged adapter's
// tty is hung up and its device file removed) and come back as a new one at the same link.
class LineLoss : public ::testing::Test {
 protected:
  LineLoss() : line(std::make_unique<PseudoTerminal>()) {
    std::filesystem::create_directory(LockDir());
    data.LinkPort(kComPort, line->DevicePath());
    port.SetPort(kComPort);
  }

  std::filesystem::path LockDir() const { return data.Path() / "lock"; }
  std::filesystem::path LockFileOf(const PseudoTerminal& pty) const {
    return LockDir() / LineLock::FileName(pty.DevicePath());
  }

  // Unplugs the adapter; the device file goes with it.
  void Unplug() { line->CloseFarEnd(); }
  // Plugs an adapter in again at the same link.
  void Replug() {
    line = std::make_unique<PseudoTerminal>();
    data.LinkPort(kComPort, line->DevicePath());
  }

  TempDataDir data;
  std::unique_ptr<PseudoTerminal> line;
  TComPort port{MakePlatformSerialDevice(LockDir()), data.PortsDir()};
  LineWatch watch{port};
  LineWatch::Clock::time_point now = LineWatch::Clock::now();
};

// Whichever use meets the line first gives the port up: the receive worker's read, a key's
// write, or the display tick's check of a line that is silent. The descriptor and the lock
// file stay until the port is told nothing watches the descriptor any more.
TEST_F(LineLoss, AVanishedLineIsClosedByWhicheverUseMeetsItFirst) {
  const struct {
    const char* use;
    std::function<void(TComPort&)> meet;
  } cases[] = {
      {"read", [](TComPort& p) { EXPECT_EQ(p.TakeByte(), std::nullopt); }},
      {"write", [](TComPort& p) { EXPECT_FALSE(p.SendByte('x')); }},
      {"check", [](TComPort& p) { EXPECT_TRUE(p.CheckLine()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use);
    Replug();
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(std::filesystem::exists(LockFileOf(*line)));
    EXPECT_FALSE(port.CheckLine());
    const std::filesystem::path lockFile = LockFileOf(*line);
    const int fd = port.WriteWaitDescriptor();
    ASSERT_GE(fd, 0);
    Unplug();
    c.meet(port);
    EXPECT_TRUE(port.Lost());
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.WriteWaitDescriptor(), -1);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    port.ReleaseLost();
    EXPECT_TRUE(port.Lost());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    // Closed: nothing to read, and a key goes nowhere without an error.
    EXPECT_EQ(port.TakeByte(), std::nullopt);
    EXPECT_TRUE(port.SendByte('y'));
    port.Close();
    EXPECT_FALSE(port.Lost());
  }
}

TEST_F(LineLoss, ALostLineIsOpenedAgainWithItsSettingsOnceItsDeviceIsBackAndSettled) {
  port.SetBaud(19200);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(watch.Tick(now), Event::kNone);
  ASSERT_TRUE(line->SendFromTarget(std::string(3000, 'f')));
  Unplug();
  EXPECT_EQ(watch.Tick(now), Event::kLost);
  EXPECT_FALSE(port.Opened());

  // However long it stays away, nothing is tried.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(watch.Tick(now += 1s), Event::kNone);
  EXPECT_TRUE(port.Lost());

  Replug();
  EXPECT_EQ(watch.Tick(now += LineWatch::kLookInterval), Event::kNone);
  EXPECT_EQ(watch.Tick(now += LineWatch::kSettleTime - 1ms), Event::kNone);
  EXPECT_FALSE(port.Opened());
  EXPECT_EQ(watch.Tick(now += 1ms), Event::kReopened);
  EXPECT_TRUE(port.Opened());
  EXPECT_FALSE(port.Lost());
  EXPECT_EQ(ReadBaudRate(line->HeldDevice()), 19200);
  ASSERT_TRUE(line->SendFromTarget("back"));
  EXPECT_EQ(TakeBytes(port, 4), "back");
  EXPECT_EQ(watch.Tick(now += 1s), Event::kNone);
}

TEST_F(LineLoss, ADeviceThatComesBackHeldIsTriedAgainUntilItOpens) {
  ASSERT_TRUE(port.Open());
  Unplug();
  EXPECT_EQ(watch.Tick(now), Event::kLost);
  Replug();
  auto holder = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sleep", "600"},
                                               line->DevicePath());
  EXPECT_EQ(watch.Tick(now += LineWatch::kLookInterval), Event::kNone);
  EXPECT_EQ(watch.Tick(now += LineWatch::kSettleTime), Event::kReopenFailed);
  EXPECT_EQ(port.LastOpenFailure().kind, OpenFailure::Kind::kInUse);
  EXPECT_TRUE(port.Lost());
  EXPECT_FALSE(port.Opened());

  holder.reset();
  EXPECT_EQ(watch.Tick(now += LineWatch::kSettleTime), Event::kNone);  // looks: still there
  EXPECT_EQ(watch.Tick(now += LineWatch::kSettleTime), Event::kReopened);
  EXPECT_TRUE(port.Opened());
}

// As when the user picks such a rate: the port stays open with the settings the driver kept,
// and the report is made once, not again at every look.
TEST_F(LineLoss, AReopenedPortWhoseDriverRefusesTheSettingsStaysOpen) {
  port.SetBaud(0);  // no line takes it
  EXPECT_FALSE(port.Open());
  ASSERT_TRUE(port.Opened());
  Unplug();
  EXPECT_EQ(watch.Tick(now), Event::kLost);
  Replug();
  EXPECT_EQ(watch.Tick(now += LineWatch::kLookInterval), Event::kNone);
  EXPECT_EQ(watch.Tick(now += LineWatch::kSettleTime), Event::kReopened);
  EXPECT_TRUE(port.Opened());
  EXPECT_FALSE(port.Lost());
  EXPECT_FALSE(port.ConfigOK());
  EXPECT_EQ(port.LastOpenFailure().kind, OpenFailure::Kind::kSettingsRejected);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(watch.Tick(now += 1s), Event::kNone);
  ASSERT_TRUE(line->SendFromTarget("kept"));
  EXPECT_EQ(TakeBytes(port, 4), "kept");
}

TEST_F(LineLoss, APortTheUserClosedOrChangedIsNotBroughtBack) {
  ASSERT_TRUE(port.Open());
  Unplug();
  EXPECT_EQ(watch.Tick(now), Event::kLost);
  port.Close();
  Replug();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(watch.Tick(now += 1s), Event::kNone);
  EXPECT_FALSE(port.Opened());
}

}  // namespace
}  // namespace marlin
