// TComPort on the Win32 serial layer, against COM5 as a real line whose far end echoes every
// byte (marlin-pty-peer under Wine). The line settings are checked from the far end after
// the run: 115200 baud, 8 data bits, no parity, 2 stop bits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "serial/ComPort.h"

namespace marlin {
namespace {

constexpr std::int32_t kLinePort = 5;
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

TEST_F(Win32ComPortTest, PortsWithoutADeviceDoNotOpen) {
  for (std::int32_t number : {0, 77, 105}) {
    SCOPED_TRACE(number);
    port.SetPort(number);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.Opened());
  }
}

}  // namespace
}  // namespace marlin
