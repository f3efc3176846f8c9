// Network ports against Debian's ser2net serving a pseudo-terminal on 127.0.0.1.

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/LineWatch.h"
#include "serial/net/RoutingDevice.h"
#include "serial/posix/BaudRate.h"
#include "tests/support/PortBytes.h"
#include "tests/support/Pty.h"
#include "tests/support/Ser2Net.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using test::LoopbackListener;
using test::PseudoTerminal;
using test::Ser2Net;
using test::TakeBytes;
using test::TempDataDir;
using test::WaitUntil;
using Event = LineWatch::Event;

constexpr std::int32_t kComPort = 5;

std::string AllByteValues() {
  std::string bytes;
  for (int v = 0; v < 256; ++v) bytes += static_cast<char>(v);
  return bytes;
}

// A host name whose one label is longer than a name may be: the resolver refuses it on
// this machine, without asking any name server.
std::string UnresolvableHost() {
  return std::string(70, 'x') + ".invalid";
}

// COM 5 named as a network port in the data directory, on a port that a test opens.
class NetPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Ser2Net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/deps)";
    port.SetPort(kComPort);
  }

  void Name(const std::string& address) {
    std::filesystem::remove(data.PortsDir() / "com5");
    std::filesystem::create_symlink(address, data.PortsDir() / "com5");
  }

  // Opens the port and lets the connection run its course.
  bool OpenAndSettle() {
    if (port.Open()) return true;
    EXPECT_TRUE(WaitUntil([this] { return !port.Connecting(); }));
    return port.ConfigOK();
  }

  bool WriteAll(const std::string& bytes) {
    std::size_t sent = 0;
    WaitUntil([&] {
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      sent += port.WriteAvailable({data + sent, bytes.size() - sent});
      return sent == bytes.size();
    });
    return sent == bytes.size();
  }

  termios FarLine() const {
    termios tio{};
    tcgetattr(line.HeldDevice(), &tio);
    return tio;
  }

  TempDataDir data;
  PseudoTerminal line;
  TComPort port{MakeSerialDevice(data.Path() / "lock"), data.PortsDir()};
};

class NetPortKinds : public NetPort, public ::testing::WithParamInterface<Ser2Net::Kind> {};

TEST_P(NetPortKinds, EveryByteValueCrossesBothWays) {
  Ser2Net server(GetParam(), line.DevicePath(), data.Path());
  Name(server.Address());
  ASSERT_TRUE(OpenAndSettle()) << DescribeOpenFailure(port.LastOpenFailure());
  EXPECT_EQ(port.RateSettable(), GetParam() == Ser2Net::Kind::kRfc2217);

  const std::string bytes = AllByteValues();
  ASSERT_TRUE(WriteAll(bytes));
  EXPECT_EQ(line.ReceiveAtTarget(bytes.size()), bytes);
  ASSERT_TRUE(line.SendFromTarget(bytes));
  EXPECT_EQ(TakeBytes(port, bytes.size()), bytes);
  // A single byte, and the one that telnet escapes, on their own.
  EXPECT_TRUE(port.SendByte(0xFF));
  EXPECT_TRUE(port.SendByte('A'));
  EXPECT_EQ(line.ReceiveAtTarget(2),
            "\xFF"
            "A");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NetPortKinds,
                         ::testing::Values(Ser2Net::Kind::kRfc2217, Ser2Net::Kind::kRawTcp),
                         [](const auto& info) {
                           return info.param == Ser2Net::Kind::kRfc2217 ? "Rfc2217" : "RawTcp";
                         });

TEST_F(NetPort, TheRateAndTwoStopBitsReachTheFarDeviceAtEveryOpen) {
  Ser2Net server(Ser2Net::Kind::kRfc2217, line.DevicePath(), data.Path());
  Name(server.Address());
  for (const std::int32_t baud : {9600, 7200, 115200, 300}) {
    SCOPED_TRACE(baud);
    port.Close();
    port.SetBaud(baud);
    ASSERT_TRUE(OpenAndSettle()) << DescribeOpenFailure(port.LastOpenFailure());
    EXPECT_EQ(ReadBaudRate(line.HeldDevice()), baud);
    EXPECT_NE(FarLine().c_cflag & CSTOPB, 0u);
  }
}

TEST_F(NetPort, APortThatCannotBeReachedSaysWhy) {
  LoopbackListener silent;  // takes connections and never says a word
  const struct {
    const char* name;
    std::string address;
    OpenFailure::Kind kind;
    const char* text;
  } cases[] = {
      {"refused", "rfc2217://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()),
       OpenFailure::Kind::kRefused, "Verbindung abgelehnt"},
      {"unknown host", "rfc2217://" + UnresolvableHost() + ":2001",
       OpenFailure::Kind::kHostNotFound, "Rechner nicht gefunden"},
      {"no negotiation", "rfc2217://127.0.0.1:" + std::to_string(silent.Port()),
       OpenFailure::Kind::kNoAnswer, "Keine Antwort von rfc2217://127.0.0.1:"},
      {"raw refused", "tcp://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()),
       OpenFailure::Kind::kRefused, "Verbindung abgelehnt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Name(c.address);
    EXPECT_FALSE(port.Open());
    // Open never waits for the far end: a server that keeps silent is still being waited for.
    if (c.kind == OpenFailure::Kind::kNoAnswer) {
      EXPECT_TRUE(port.Connecting());
    }
    EXPECT_FALSE(OpenAndSettle());
    EXPECT_FALSE(port.Opened());
    const OpenFailure failure = port.LastOpenFailure();
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_NE(DescribeOpenFailure(failure).find(c.text), std::string::npos)
        << DescribeOpenFailure(failure);
  }
}

// Raw TCP has nothing to negotiate: a server that is there is a line.
TEST_F(NetPort, RawTcpIsOpenAsSoonAsTheServerTakesTheConnection) {
  LoopbackListener silent;
  Name("tcp://127.0.0.1:" + std::to_string(silent.Port()));
  EXPECT_TRUE(OpenAndSettle());
  EXPECT_FALSE(port.RateSettable());
}

// ser2net goes away and comes back: the line counts as lost, each new attempt waits twice as
// long as the one before up to the longest pause, nothing is tried in between, and the line
// comes back with its settings.
TEST_F(NetPort, ALostConnectionIsTriedAgainWithGrowingPausesAndComesBackAsItWas) {
  Ser2Net server(Ser2Net::Kind::kRfc2217, line.DevicePath(), data.Path());
  Name(server.Address());
  port.SetBaud(7200);
  ASSERT_TRUE(OpenAndSettle());
  LineWatch watch(port);
  LineWatch::Clock::time_point now = LineWatch::Clock::now();

  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return watch.Tick(now) == Event::kLost; }));
  EXPECT_TRUE(port.Lost());
  EXPECT_FALSE(port.Opened());

  const std::chrono::milliseconds pauses[] = {500ms,  1000ms,  2000ms, 4000ms,
                                              8000ms, 10000ms, 10000ms};
  for (const auto pause : pauses) {
    SCOPED_TRACE(pause.count());
    EXPECT_EQ(watch.Tick(now + pause - 1ms), Event::kNone);
    EXPECT_FALSE(port.Connecting()) << "tried before the pause was over";
    now += pause;
    Event event = Event::kNone;
    ASSERT_TRUE(WaitUntil([&] { return (event = watch.Tick(now)) != Event::kNone; }));
    EXPECT_EQ(event, Event::kReopenFailed);
    EXPECT_EQ(port.LastOpenFailure().kind, OpenFailure::Kind::kRefused);
    EXPECT_TRUE(port.Lost());
  }

  server.Start();
  now += LineWatch::kLongestRetryPause;
  Event event = Event::kNone;
  ASSERT_TRUE(WaitUntil([&] { return (event = watch.Tick(now)) != Event::kNone; }));
  EXPECT_EQ(event, Event::kReopened);
  EXPECT_TRUE(port.ConfigOK());
  EXPECT_EQ(ReadBaudRate(line.HeldDevice()), 7200);
  ASSERT_TRUE(WriteAll("back"));
  EXPECT_EQ(line.ReceiveAtTarget(4), "back");
}

}  // namespace
}  // namespace marlin
