// Network ports against servers that send more than Marlin takes: a raw TCP peer that
// floods data, and RFC 2217 servers that flood telnet commands and never read. Each server
// is a small one of the test's own on 127.0.0.1.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/net/NetSerialDevice.h"
#include "serial/net/RoutingDevice.h"
#include "session/TerminalSession.h"
#include "tests/support/FloodServer.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"

namespace marlin {
namespace {

using namespace std::string_literals;

using test::FloodServer;

constexpr std::int32_t kComPort = 5;

// COM 5 names the server; the test keeps a look at the device inside the port.
class FloodedPort : public ::testing::Test {
 protected:
  void Connect(const std::string& scheme, std::uint16_t port) {
    std::filesystem::create_symlink(scheme + "://127.0.0.1:" + std::to_string(port),
                                    data.PortsDir() / "com5");
    auto owned = std::make_unique<NetSerialDevice>();
    device = owned.get();
    comPort = std::make_unique<TComPort>(std::move(owned), data.PortsDir());
    comPort->SetPort(kComPort);
    if (!comPort->Open()) {
      ASSERT_TRUE(test::WaitUntil([this] { return !comPort->Connecting(); }));
    }
    ASSERT_TRUE(comPort->ConfigOK()) << DescribeOpenFailure(comPort->LastOpenFailure());
  }

  void ExpectWithinBounds() {
    const NetSerialDevice::Usage use = device->Use();
    ASSERT_LE(use.receiveMemory, NetSerialDevice::kReceiveBound);
    ASSERT_LE(use.sendMemory, NetSerialDevice::kSendBound + NetSerialDevice::kMostReadPerCall);
    ASSERT_LE(use.mostReadInOneCall, NetSerialDevice::kMostReadPerCall);
  }

  test::TempDataDir data;
  NetSerialDevice* device = nullptr;
  std::unique_ptr<TComPort> comPort;
  std::array<std::uint8_t, TComPort::kRxBufferSize> chunk{};
};

// A repeating pattern whose period does not divide the unit, so a byte lost, doubled or
// moved anywhere in the stream shows.
constexpr std::size_t kPatternPeriod = 251;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % kPatternPeriod);
  return bytes;
}

TEST_F(FloodedPort, ARawPeerThatSendsFasterThanWeReadIsHeldToTheBound) {
  // Thousands of times the bound; the benchmark floods 1 GiB.
  constexpr std::size_t kFlood = std::size_t{256} << 20;
  const std::string unit = Pattern(kPatternPeriod * 256);
  test::FloodServer server({{}, unit, kFlood});
  Connect("tcp", server.Port());
  // Twice the unit, so that any offset into the pattern has a whole chunk of it behind.
  const std::string expected = unit + unit;
  std::size_t got = 0;
  while (!comPort->Lost()) {
    const std::size_t n = comPort->TakeChunk(chunk);
    ASSERT_EQ(std::memcmp(chunk.data(), expected.data() + got % kPatternPeriod, n), 0)
        << "at byte " << got;
    got += n;
    ExpectWithinBounds();
    if (HasFatalFailure()) return;
    if (n == 0) comPort->CheckLine();
  }
  EXPECT_EQ(got, server.Sent());
  EXPECT_GE(got, kFlood);
}

// The opening a server with com-port control sends: WILL BINARY, DO BINARY, DO COM-PORT,
// and its confirmations of 9600 Bd, 8 data bits, no parity and two stop bits, the port's
// defaults, without waiting for them to be asked.
const std::string kRfc2217Opening =
    "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x2C"
    "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"
    "\xFF\xFA\x2C\x66\x08\xFF\xF0"
    "\xFF\xFA\x2C\x67\x01\xFF\xF0"
    "\xFF\xFA\x2C\x68\x02\xFF\xF0"s;

// Far more than any server sends in commands without data.
constexpr std::size_t kCommandFlood = std::size_t{16} << 20;

TEST_F(FloodedPort, AServerThatFloodsTelnetCommandsIsGivenUpAfterItsDataIsTaken) {
  const struct {
    const char* name;
    std::string startOfFlood;
    std::string unit;
  } cases[] = {
      {"NOP without end", "", std::string("\xFF\xF1", 2)},
      {"a subnegotiation that never ends", "\xFF\xFA\x2C", std::string(4096, 'A')},
      {"DO for an option we refuse, never reading our answers", "", "\xFF\xFD\x63"},
      {"WILL for an option we refuse, never reading our answers", "", "\xFF\xFB\x63"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(data.PortsDir() / "com5");
    test::FloodServer server({kRfc2217Opening + "hello" + c.startOfFlood, c.unit, kCommandFlood});
    Connect("rfc2217", server.Port());
    std::string got;
    const bool lost = test::WaitUntil([&] {
      const std::size_t n = comPort->TakeChunk(chunk);
      got.append(reinterpret_cast<const char*>(chunk.data()), n);
      ExpectWithinBounds();
      return HasFatalFailure() || comPort->Lost();
    });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(lost);
    EXPECT_EQ(got, "hello");
    EXPECT_LT(server.Sent(), kCommandFlood) << "the whole flood was read";
    const OpenFailure cause = comPort->LossCause();
    EXPECT_EQ(cause.kind, OpenFailure::Kind::kTooManyCommands);
    EXPECT_NE(DescribeOpenFailure(cause).find("antwortet nicht mehr: zu viele Telnet-Befehle"),
              std::string::npos)
        << DescribeOpenFailure(cause);
    comPort.reset();
  }
}

// The user reads why: the lost line's tooltip names the flood.
TEST(FloodedSession, TheLostLinesReasonSaysTheServerFloodedCommands) {
  test::TempDataDir data;
  test::FloodServer server({kRfc2217Opening + "hello", std::string("\xFF\xF1", 2), kCommandFlood});
  std::filesystem::create_symlink("rfc2217://127.0.0.1:" + std::to_string(server.Port()),
                                  data.PortsDir() / "com1");
  test::RecordedEvents events;
  SessionOptions options;
  options.device = MakeSerialDevice(data.Path() / "lock");
  options.portsDir = data.PortsDir();
  options.logPath = data.Path() / "Logfile.txt";
  auto now = std::chrono::steady_clock::now();
  options.clock = [&now] { return now; };
  TerminalSession session(events, std::move(options));
  session.Start();
  EXPECT_TRUE(test::WaitUntil([&] {
    now += std::chrono::milliseconds(50);
    session.Tick(now);
    return events.LastStatus().ends_with(" getrennt");
  })) << events.LastStatus();
  EXPECT_NE(events.LastReason().find("antwortet nicht mehr: zu viele Telnet-Befehle"),
            std::string::npos)
      << events.LastReason();
  session.Stop([] {});
}

}  // namespace
}  // namespace marlin
