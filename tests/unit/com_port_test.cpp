/*
 * Checks how a port number becomes a device, how line settings reach the driver, and how TComPort
 * buffers, echoes, writes and reopens. The pseudo-terminal tests link a port number to a pty, play
 * the target at its far end, and read or change the driver's settings through a descriptor held
 * beside the port under test. Bytes from the target take time to arrive, so these tests wait on
 * InCount before they rely on a number of bytes. The last tests put a scripted device under
 * TComPort that counts calls and can be told to refuse a step.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/UniqueFd.h"
#include "serial/ComPort.h"
#include "serial/DeviceName.h"
#include "serial/FlowControl.h"
#include "serial/posix/BaudRate.h"
#include "serial/posix/PosixSerialDevice.h"
#include "tests/support/PortBytes.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using test::PseudoTerminal;
using test::TakeBytes;
using test::TempDataDir;
using test::WaitUntil;

// Differs from TComPort's default port 1, so a port opened without SetPort would miss the
// pseudo-terminal.
constexpr std::int32_t kComPort = 3;

// ---- Device names ----------------------------------------------------------------------

TEST(ComDeviceName, PrefixFromTenOnAndNothingOutsideTheThreeDigits) {
  // Windows opens COM1 to COM9 by the bare name; from 10 on the device prefix is needed. 0 still
  // gets a name, while a negative number or a fourth digit gets none.
  const struct {
    std::int32_t port;
    std::optional<std::string> name;
  } cases[] = {
      {1, "COM1"},
      {9, "COM9"},
      {10, R"(\\.\COM10)"},
      {99, R"(\\.\COM99)"},
      {100, R"(\\.\COM100)"},
      {105, R"(\\.\COM105)"},
      {999, R"(\\.\COM999)"},
      {0, "COM0"},
      {1000, std::nullopt},
      {-1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ComDeviceName(c.port), c.name) << "port " << c.port;
}

TEST(PosixDevicePath, BuiltInTableAndNumbersThatNameNothing) {
  // The table runs in blocks: 1 to 8 are ttyUSB, 9 to 16 ttyACM, 17 to 48 ttyS, each counted from
  // 0. Port 48 is therefore ttyS31 (48 - 17), and 49 is the first number past the end. The empty
  // folder argument leaves the table as the only source.
  const struct {
    std::int32_t port;
    std::optional<std::filesystem::path> device;
  } cases[] = {
      {1, "/dev/ttyUSB0"}, {8, "/dev/ttyUSB7"}, {9, "/dev/ttyACM0"},  {16, "/dev/ttyACM7"},
      {17, "/dev/ttyS0"},  {48, "/dev/ttyS31"}, {0, std::nullopt},    {49, std::nullopt},
      {99, std::nullopt},  {-1, std::nullopt},  {1000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PosixDevicePath(c.port, {}), c.device) << "port " << c.port;
  }
}

TEST(PosixDevicePath, PortsLinkWinsEvenWhenDangling) {
  TempDataDir data;
  data.LinkPort(3, "/dev/pts/some-line");
  // 60 lies outside the built-in table, so a link can add a number as well as replace one. The
  // result is the link's own path, not its target, and whether the target exists shows only on
  // opening.
  data.LinkPort(60, data.Path() / "gone");
  EXPECT_EQ(PosixDevicePath(3, data.PortsDir()), data.PortsDir() / "com3");
  EXPECT_EQ(PosixDevicePath(60, data.PortsDir()), data.PortsDir() / "com60");
  EXPECT_EQ(PosixDevicePath(4, data.PortsDir()), std::filesystem::path("/dev/ttyUSB3"));
  EXPECT_EQ(PosixDevicePath(61, data.PortsDir()), std::nullopt);
}

// ---- Line settings ---------------------------------------------------------------------

TEST(PosixLineSettings, ParityAndStopBitCodes) {
  // Parity codes are 0 none, 1 odd, 2 even, 3 mark and 4 space; stop bit code 0 means one and 2
  // means two. With CMSPAR set, PARODD picks mark and its absence space.
  const struct {
    std::uint8_t parity;
    std::uint8_t stopBits;
    tcflag_t expected;
  } cases[] = {
      {0, 0, 0},
      {0, 2, CSTOPB},
      {1, 2, PARENB | PARODD | CSTOPB},
      {2, 0, PARENB},
      {3, 0, PARENB | PARODD | CMSPAR},
      {4, 2, PARENB | CMSPAR | CSTOPB},
  };
  constexpr tcflag_t kFramingBits = PARENB | PARODD | CMSPAR | CSTOPB;
  for (const auto& c : cases) {
    // Starts with every framing bit set, so a row passes only if unwanted bits are cleared as
    // well: the first row expects 0 from a line that had all four.
    termios tio{};
    tio.c_cflag = PARENB | PARODD | CMSPAR | CSTOPB | CS7;  // a line set up otherwise
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_oflag = OPOST;
    const LineSettings wanted{9600, 8, c.parity, c.stopBits};
    ASSERT_TRUE(ComposeLineSettings(tio, wanted)) << int{c.parity} << "/" << int{c.stopBits};
    EXPECT_EQ(tio.c_cflag & kFramingBits, c.expected);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
    // CLOCAL makes the line ignore the modem's carrier signal and CREAD turns the receiver on;
    // without them an open could wait or no input arrive.
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // The way back must give the same codes, which needs all three parity bits: 1 and 3 differ
    // only in CMSPAR.
    LineSettings decoded;
    DecodeLineSettings(tio, decoded);
    EXPECT_EQ(decoded.Parity, c.parity);
    EXPECT_EQ(decoded.StopBits, c.stopBits);
    EXPECT_EQ(decoded.ByteSize, 8);
  }
}

TEST(PosixLineSettings, CodesTheLineCannotTakeLeaveItUntouched) {
  const LineSettings rejected[] = {
      {9600, 8, 5, 0},  // no such parity
      {9600, 8, 0, 1},  // one and a half stop bits
      {9600, 9, 0, 0},  // no such word length
  };
  for (const LineSettings& s : rejected) {
    termios tio{};
    // Serves as a marker: accepted settings clear ICANON, so finding it still set shows that the
    // refusal came before that change.
    tio.c_lflag = ICANON;
    EXPECT_FALSE(ComposeLineSettings(tio, s));
    EXPECT_EQ(tio.c_lflag, tcflag_t{ICANON});
  }
}

// ---- TComPort on a pseudo-terminal -----------------------------------------------------

class ComPortPty : public ::testing::Test {
 protected:
  ComPortPty() {
    data.LinkPort(kComPort, pty.DevicePath());
    std::filesystem::create_directory(LockDir());
  }

  std::filesystem::path LockDir() const { return data.Path() / "lock"; }
  // The platform's device, with its lock files in the data directory.
  std::unique_ptr<SerialDevice> Device() const { return MakePlatformSerialDevice(LockDir()); }

  // A TComPort on the pseudo-terminal's port, opened with the defaults.
  std::unique_ptr<TComPort> OpenPort() {
    auto port = std::make_unique<TComPort>(Device(), data.PortsDir());
    port->SetPort(kComPort);
    EXPECT_TRUE(port->Open());
    return port;
  }

  // Asks the driver through the held descriptor, so the tests see what the line really has and not
  // what TComPort has stored.
  std::optional<std::int32_t> LineBaud() const { return ReadBaudRate(pty.HeldDevice()); }

  termios LineTermios() const {
    termios tio{};
    EXPECT_EQ(::tcgetattr(pty.HeldDevice(), &tio), 0);
    return tio;
  }

  // Expects exactly n, so a test must have read or counted earlier bytes before it waits for new
  // ones.
  bool WaitForInCount(TComPort& port, std::int32_t n) {
    return WaitUntil([&] { return port.InCount() == n; });
  }

  PseudoTerminal pty;
  TempDataDir data;
};

TEST_F(ComPortPty, DefaultsAndAnOpenThatConfiguresTheLine) {
  TComPort port(Device(), data.PortsDir());
  EXPECT_EQ(port.Baud(), 9600);
  EXPECT_EQ(port.Port(), 1);
  EXPECT_EQ(port.Stopbits(), 2);
  EXPECT_EQ(port.Parity(), 0);
  EXPECT_FALSE(port.Local());
  EXPECT_FALSE(port.Opened());
  EXPECT_FALSE(port.ConfigOK());

  port.SetPort(kComPort);
  ASSERT_TRUE(port.Open());
  EXPECT_TRUE(port.Opened());
  EXPECT_TRUE(port.ConfigOK());
  EXPECT_EQ(LineBaud(), 9600);
  const termios tio = LineTermios();
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);

  // On an open port a setter takes effect at once, with no further call to Open.
  port.SetStopbits(0);
  EXPECT_EQ(LineTermios().c_cflag & CSTOPB, 0u);

  port.Close();
  EXPECT_FALSE(port.Opened());
}

TEST_F(ComPortPty, RatesWithAndWithoutABnnnConstant) {
  auto port = OpenPort();
  // 7200, 14400, 28800 and 250000 are the rates without a classic Bnnn constant on Linux. The rate
  // read back must match exactly, so rounding to a neighbouring constant would fail.
  for (std::int32_t baud : {7200, 14400, 28800, 115200, 300, 250000}) {
    port->SetBaud(baud);
    EXPECT_TRUE(port->ConfigOK()) << baud;
    EXPECT_EQ(LineBaud(), baud);
  }
}

TEST_F(ComPortPty, SettingsTheLineRefusesLeaveThePortOpenButUnconfigured) {
  auto port = OpenPort();
  port->Close();
  port->SetBaud(0);  // would hang the line up rather than set a speed
  // Open returns whether the line was opened and configured, so false does not mean closed; Opened
  // tells the two cases apart.
  EXPECT_FALSE(port->Open());
  EXPECT_TRUE(port->Opened());
  EXPECT_FALSE(port->ConfigOK());
  // The refused rate left the line with the 9600 of the first open.
  EXPECT_EQ(LineBaud(), 9600);

  // A pseudo-terminal has no parity bit to send, and says so.
  port->SetBaud(9600);
  // Assigning a rate the line can take configures the open port anew, which clears the failed
  // state without a Close.
  ASSERT_TRUE(port->ConfigOK());
  port->SetParity(2);
  EXPECT_TRUE(port->Opened());
  EXPECT_FALSE(port->ConfigOK());
}

// Whatever flow control the driver had (left by another program, or by stty) stays in force,
// and the port says which it is.
TEST_F(ComPortPty, TheDriversFlowControlIsKeptAndReported) {
  const struct {
    const char* name;
    tcflag_t cflag;
    tcflag_t iflag;
    FlowControl flow;
  } cases[] = {
      {"none", 0, 0, FlowControl::kNone},
      {"RTS/CTS", CRTSCTS, 0, FlowControl::kRtsCts},
      {"XON/XOFF", 0, IXOFF, FlowControl::kXonXoff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios tio = LineTermios();
    // The pty keeps its settings from row to row, so each flag is cleared before it is set: the
    // XON/XOFF row must first drop the CRTSCTS of the row before it.
    tio.c_cflag = (tio.c_cflag & ~CRTSCTS) | c.cflag;
    tio.c_iflag = (tio.c_iflag & ~IXOFF) | c.iflag;
    ASSERT_EQ(::tcsetattr(pty.HeldDevice(), TCSANOW, &tio), 0);
    // Opened after the flags are set, since the open is what must read and keep them. The port
    // goes at the end of each pass, which frees the line for the next one.
    auto port = OpenPort();
    EXPECT_EQ(port->Flow(), c.flow);
    EXPECT_EQ(LineTermios().c_cflag & CRTSCTS, c.cflag);
    EXPECT_EQ(LineTermios().c_iflag & IXOFF, c.iflag);
  }
  // A port that was never opened has no driver to ask and reports no flow control.
  TComPort closed(Device(), data.PortsDir());
  EXPECT_EQ(closed.Flow(), FlowControl::kNone);
}

TEST(FlowControl, NamesAndTheBlockedLineText) {
  EXPECT_EQ(FlowControlName(FlowControl::kNone), "keine");
  EXPECT_EQ(FlowControlName(FlowControl::kRtsCts), "RTS/CTS");
  EXPECT_EQ(FlowControlName(FlowControl::kXonXoff), "XON/XOFF");
  // Only the hardware handshake holds our output back; XON/XOFF is kept for what we receive.
  EXPECT_EQ(LineBlockedText(FlowControl::kNone), "Leitung blockiert");
  EXPECT_EQ(LineBlockedText(FlowControl::kRtsCts), "Leitung blockiert (RTS/CTS)");
  EXPECT_EQ(LineBlockedText(FlowControl::kXonXoff), "Leitung blockiert");
}

TEST_F(ComPortPty, PortsThatDoNotOpen) {
  TComPort port(Device(), data.PortsDir());
  data.LinkPort(5, data.Path() / "unplugged");
  // 5 has a link that leads nowhere; the others have neither a link nor a place in the built-in
  // table.
  for (std::int32_t number : {0, 5, 49, 1000, -3}) {
    port.SetPort(number);
    EXPECT_FALSE(port.Open()) << number;
    EXPECT_FALSE(port.Opened()) << number;
  }
}

TEST_F(ComPortPty, APortHeldElsewhereDoesNotOpen) {
  auto first = OpenPort();
  TComPort second(Device(), data.PortsDir());
  second.SetPort(kComPort);
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.Opened());

  // Closing must give up the hold on the line, not just the descriptor's use, or the second port
  // could not open here.
  first->Close();
  EXPECT_TRUE(second.Open());
  second.Close();

  // Another program that locks the port keeps it, too.
  UniqueFd other(::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  // A flock belongs to the open file description, not to the process, so this separate open can
  // stand in for another program.
  ASSERT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.Opened());
}

TEST_F(ComPortPty, InCountCountsDriverAndBufferAndTellsNulFromNothing) {
  auto port = OpenPort();
  EXPECT_EQ(port->InCount(), 0);
  // ReadByte returns 0 both for an empty port and for a received NUL; only TakeByte keeps them
  // apart, with nullopt for empty.
  EXPECT_EQ(port->TakeByte(), std::nullopt);
  EXPECT_EQ(port->ReadByte(), 0);

  ASSERT_TRUE(pty.SendFromTarget("Hello"));
  ASSERT_TRUE(WaitForInCount(*port, 5));
  EXPECT_EQ(port->ReadByte(), 'H');
  // One byte handed out lowers the count by one, wherever the other four now wait, in the driver
  // or in the buffer.
  EXPECT_EQ(port->InCount(), 4);
  EXPECT_EQ(TakeBytes(*port, 4), "ello");
  EXPECT_EQ(port->InCount(), 0);

  ASSERT_TRUE(pty.SendFromTarget(std::string(1, '\0')));
  ASSERT_TRUE(WaitForInCount(*port, 1));
  EXPECT_EQ(port->TakeByte(), std::optional<std::uint8_t>(0));
  EXPECT_EQ(port->InCount(), 0);
  EXPECT_EQ(port->TakeByte(), std::nullopt);
}

TEST_F(ComPortPty, ALongBurstArrivesWholeAndInOrder) {
  auto port = OpenPort();
  std::string burst;
  // 251 is prime, so the pattern repeats only every 251 bytes. A lost block of 4096 would shift it
  // by 80 places (4096 mod 251) and show up in the comparison.
  for (int i = 0; i < 20000; ++i) burst.push_back(char(i * 7 % 251));
  // Sends from its own thread, so the test can empty the line while the burst is still going out.
  std::thread target([&] { EXPECT_TRUE(pty.SendFromTarget(burst)); });
  const std::string got = TakeBytes(*port, burst.size());
  target.join();
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 20000 raw bytes.
  EXPECT_TRUE(got == burst) << "received " << got.size() << " of " << burst.size();
}

TEST_F(ComPortPty, BufferedBytesOutliveCloseAndOpen) {
  auto port = OpenPort();
  ASSERT_TRUE(pty.SendFromTarget("ABCDE"));
  ASSERT_TRUE(WaitForInCount(*port, 5));
  EXPECT_EQ(port->ReadByte(), 'A');
  EXPECT_EQ(port->ReadByte(), 'B');

  port->Close();
  // The first read fetched all five bytes into the buffer, and two are gone, so three remain
  // although the driver can no longer be asked.
  EXPECT_EQ(port->InCount(), 3);
  EXPECT_EQ(port->ReadByte(), 'C');
  // Opening the same port number again must not empty the buffer, unlike the change of number in
  // the next test.
  ASSERT_TRUE(port->Open());
  EXPECT_EQ(port->ReadByte(), 'D');
  EXPECT_EQ(port->ReadByte(), 'E');
  EXPECT_EQ(port->InCount(), 0);
}

// Bytes buffered from one port are never handed out as another's: not after a change of
// port number, and not from the ports a scan tries on the way.
TEST_F(ComPortPty, BufferedBytesOfAnotherPortAreDiscarded) {
  PseudoTerminal other;
  data.LinkPort(kComPort + 1, other.DevicePath());
  auto port = OpenPort();
  ASSERT_TRUE(pty.SendFromTarget("ABCDE"));
  ASSERT_TRUE(WaitForInCount(*port, 5));
  EXPECT_EQ(port->ReadByte(), 'A');

  // B to E are still buffered at this point. SetPort on an open port moves to the other line at
  // once, and the next bytes read must be that line's.
  port->SetPort(kComPort + 1);
  ASSERT_TRUE(port->Opened());
  ASSERT_TRUE(other.SendFromTarget("xy"));
  EXPECT_EQ(TakeBytes(*port, 2), "xy");

  // Closed, a change of number drops them as well.
  ASSERT_TRUE(other.SendFromTarget("123"));
  ASSERT_TRUE(WaitForInCount(*port, 3));
  EXPECT_EQ(port->ReadByte(), '1');
  port->Close();
  port->SetPort(kComPort);
  EXPECT_EQ(port->InCount(), 0);
  EXPECT_EQ(port->TakeByte(), std::nullopt);
  ASSERT_TRUE(port->Open());
  ASSERT_TRUE(pty.SendFromTarget("mine"));
  EXPECT_EQ(TakeBytes(*port, 4), "mine");
}

TEST_F(ComPortPty, LocalEchoFollowsBufferedBytesAndStillReachesTheLine) {
  auto port = OpenPort();
  port->SetLocal(true);
  EXPECT_EQ(LineBaud(), 9600);
  ASSERT_TRUE(pty.SendFromTarget("xy"));
  ASSERT_TRUE(WaitForInCount(*port, 2));
  // This read brings both bytes into the buffer, so the echo below has to queue behind the 'y'.
  EXPECT_EQ(port->ReadByte(), 'x');

  EXPECT_TRUE(port->SendByte('A'));
  // The unread 'y' and the echoed 'A' make two.
  EXPECT_EQ(port->InCount(), 2);
  EXPECT_EQ(port->ReadByte(), 'y');
  EXPECT_EQ(port->ReadByte(), 'A');
  EXPECT_EQ(pty.ReceiveAtTarget(1), "A");
}

TEST_F(ComPortPty, EchoStopsAtTheFillLimitUntilTheNextRefill) {
  auto port = OpenPort();
  port->SetLocal(true);
  for (std::int32_t i = 0; i < TComPort::kEchoLimit; ++i) ASSERT_TRUE(port->SendByte('e'));
  EXPECT_EQ(port->InCount(), TComPort::kEchoLimit);
  // The byte is sent and reported as sent; only its echo is dropped, so the count stays at the
  // limit.
  EXPECT_TRUE(port->SendByte('!'));
  EXPECT_EQ(port->InCount(), TComPort::kEchoLimit);

  // Handing the bytes out does not make room: the fill level stays where it is.
  for (std::int32_t i = 0; i < TComPort::kEchoLimit; ++i) ASSERT_EQ(port->ReadByte(), 'e');
  // The limit is measured against how far the buffer was filled, not against what is still unread,
  // so even with everything read this byte gets no echo.
  EXPECT_TRUE(port->SendByte('!'));
  EXPECT_EQ(port->InCount(), 0);

  // A refill from the driver starts the buffer over.
  ASSERT_TRUE(pty.SendFromTarget("r"));
  ASSERT_TRUE(WaitForInCount(*port, 1));
  EXPECT_EQ(port->ReadByte(), 'r');
  EXPECT_TRUE(port->SendByte('B'));
  EXPECT_EQ(port->ReadByte(), 'B');

  // Every byte went out on the line, echoed or not.
  const std::size_t sent = TComPort::kEchoLimit + 3;
  EXPECT_EQ(pty.ReceiveAtTarget(sent).size(), sent);
}

TEST_F(ComPortPty, AFullLineIsWaitedOutWithoutHoldingUpTheReader) {
  auto port = OpenPort();
  // Fill the line towards the target, which is not reading yet.
  std::size_t queued = 0;
  const std::string chunk(4096, 'f');
  // The held descriptor does not block, so a full line ends the loop with -1, and the errno check
  // below confirms that fullness was the cause.
  for (ssize_t n = 0; (n = ::write(pty.HeldDevice(), chunk.data(), chunk.size())) > 0;) {
    queued += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(errno, EAGAIN);

  bool sent = false;
  std::thread sender([&] { sent = port->SendByte('Q'); });
  // The receiving side keeps going while the sender waits for room.
  ASSERT_TRUE(pty.SendFromTarget("r"));
  // The target empties the line only further down, so the sender may still be waiting here. A lock
  // held through that wait would keep InCount from answering.
  EXPECT_TRUE(WaitForInCount(*port, 1));
  EXPECT_EQ(port->ReadByte(), 'r');

  // Reading at the target makes the room the sender waits for. 'Q' was written after all the
  // filling, so it must come last.
  const std::string received = pty.ReceiveAtTarget(queued + 1);
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(received.size(), queued + 1);
  EXPECT_EQ(received.back(), 'Q');
}

// The output queue's write: what the driver takes now, never a wait, and the echo only of
// what was taken.
TEST_F(ComPortPty, WritingAvailableTakesWhatTheLineTakesWithoutWaiting) {
  auto port = OpenPort();
  port->SetLocal(true);
  EXPECT_GE(port->WriteWaitDescriptor(), 0);
  // The pty moves bytes on to its far end in the background, so a line just filled may take
  // a few bytes again at once; what counts is that a full line gets 0 back, not a wait.
  std::size_t queued = 0;
  std::size_t echoed = 0;
  const std::string chunk(4096, 'f');
  const std::array<std::uint8_t, 3> abc{'a', 'b', 'c'};
  // Any value but 0 would do; it only lets the loop start.
  std::size_t taken = 1;
  for (int attempt = 0; attempt < 100 && taken != 0; ++attempt) {
    for (ssize_t n = 0; (n = ::write(pty.HeldDevice(), chunk.data(), chunk.size())) > 0;) {
      queued += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(errno, EAGAIN);
    // Up to three bytes may be taken, and a partial write is allowed. If one pass takes 2 and the
    // next 0, the echo must hold exactly 2.
    taken = port->WriteAvailable(abc);
    queued += taken;
    echoed += taken;
  }
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(TakeBytes(*port, echoed).size(), echoed);  // the echo is only of what was taken
  EXPECT_EQ(port->InCount(), 0);

  ASSERT_EQ(pty.ReceiveAtTarget(queued).size(), queued);
  // With the line drained there is room for all three bytes, and both the target and the echo get
  // them in order.
  EXPECT_EQ(port->WriteAvailable(abc), 3u);
  EXPECT_EQ(pty.ReceiveAtTarget(3), "abc");
  EXPECT_EQ(TakeBytes(*port, 3), "abc");

  port->Close();
  // -1 tells a caller that there is no descriptor to wait on.
  EXPECT_EQ(port->WriteWaitDescriptor(), -1);
  // A closed port takes nothing: the bytes stay with the caller, who must not count them sent.
  EXPECT_EQ(port->WriteAvailable(abc), 0u);
  EXPECT_EQ(pty.ReceiveAtTarget(1, std::chrono::milliseconds(50)), "");
}

TEST_F(ComPortPty, SendingOnAClosedPortWritesAndEchoesNothing) {
  TComPort port(Device(), data.PortsDir());
  port.SetPort(kComPort);
  port.SetLocal(true);
  // True here does not mean that a byte went out: SendByte reports success on a closed port, while
  // WriteAvailable reports 0 bytes taken.
  EXPECT_TRUE(port.SendByte('Z'));
  EXPECT_EQ(port.InCount(), 0);
  EXPECT_EQ(pty.ReceiveAtTarget(1, std::chrono::milliseconds(50)), "");
}

TEST_F(ComPortPty, SettersReopenOnlyWhenTheyMust) {
  // A reopen shows as the line's rate going back to Baud after someone else changed it.
  auto port = OpenPort();
  // Sets 1200 past TComPort's back. A later reading of 1200 means no reopen took place; the port's
  // own rate means one did.
  const auto lineChangedBehindTheBack = [&] { ASSERT_TRUE(ApplyBaudRate(pty.HeldDevice(), 1200)); };

  lineChangedBehindTheBack();
  port->SetBaud(9600);
  port->SetPort(kComPort);
  port->SetParity(0);
  port->SetLocal(true);
  EXPECT_EQ(LineBaud(), 1200);

  // Stop bits reopen the port even when the value stays 2, unlike the rate, port number and parity
  // above.
  port->SetStopbits(2);
  EXPECT_EQ(LineBaud(), 9600);

  lineChangedBehindTheBack();
  port->SetBaud(19200);
  EXPECT_EQ(LineBaud(), 19200);

  // Both numbers now lead to the same pty, so a reopen under the new number can be seen on the
  // same line.
  data.LinkPort(kComPort + 1, pty.DevicePath());
  lineChangedBehindTheBack();
  port->SetPort(kComPort + 1);
  EXPECT_EQ(LineBaud(), 19200);
  EXPECT_TRUE(port->ConfigOK());

  port->Close();
  // On a closed port the setters only store their values: nothing opens, and the line keeps 19200.
  port->SetPort(7);
  port->SetBaud(2400);
  EXPECT_FALSE(port->Opened());
  EXPECT_EQ(port->Port(), 7);
  EXPECT_EQ(LineBaud(), 19200);
}

TEST(ComPortStopbits, OnlyZeroAndTwoAreKept) {
  TComPort port;
  const struct {
    std::int32_t assigned;
    // All values but 0 are stored as 2. 256 has a low byte of 0 and still becomes 2, so the whole
    // value is compared and not just its low byte.
    std::int32_t stored;
  } cases[] = {{1, 2}, {0, 0}, {7, 2}, {2, 2}, {-1, 2}, {256, 2}};
  for (const auto& c : cases) {
    port.SetStopbits(c.assigned);
    EXPECT_EQ(port.Stopbits(), c.stored) << c.assigned;
  }
}

// The worker's view of the port while the main thread writes and reconfigures it: every byte
// the target sends arrives once and in order. Run under ThreadSanitizer this also shows the
// sharing is free of races.
TEST_F(ComPortPty, ReadingWhileTheMainThreadSendsAndReopens) {
  auto port = OpenPort();
  std::string burst;
  for (int i = 0; i < 4000; ++i) burst.push_back(char('a' + i % 26));

  std::string got;
  std::thread worker([&] {
    // Ends the loop if bytes are lost, so the test fails on the comparison below instead of
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < burst.size() && std::chrono::steady_clock::now() < deadline) {
      // The port may be closed for a moment during a reopen; the worker then sleeps and tries
      // again, as it does when no byte waits.
      const std::optional<std::uint8_t> b = port->Opened() ? port->TakeByte() : std::nullopt;
      if (b) {
        got.push_back(char(*b));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  std::thread target([&] { EXPECT_TRUE(pty.SendFromTarget(burst)); });
  for (int i = 0; i < 50; ++i) {
    // The port starts at 9600 and the first pass sets 19200, so each of the 50 calls changes the
    // rate and forces a reopen.
    port->SetBaud(i % 2 == 0 ? 19200 : 9600);
    port->SendByte('k');
  }
  target.join();
  // The worker owns the received string until this join; the comparison may read it only
  // afterwards.
  worker.join();
  EXPECT_TRUE(got == burst) << "received " << got.size() << " of " << burst.size();
  EXPECT_EQ(pty.ReceiveAtTarget(50), std::string(50, 'k'));
}

// ---- TComPort on a scripted device, for what a pseudo-terminal cannot show -------------

class ScriptedDevice : public SerialDevice {
 public:
  // Accepts any number and path, and counts, so the tests can tell a reopen from a setter that
  // only stored its value.
  bool Open(std::int32_t, const std::filesystem::path&) override {
    ++opens;
    open = true;
    return true;
  }
  bool IsOpen() const override { return open; }
  void Close() override { open = false; }
  bool GetState(LineSettings& settings) override {
    // Deliberately unlike TComPort's defaults, so settings passed back unchanged would show in
    // what SetState records.
    settings = LineSettings{1200, 7, 0, 0};
    return getStateWorks;
  }
  bool SetState(const LineSettings& settings) override {
    // Recorded even when the call is told to fail, so an empty value means that SetState was not
    // reached.
    applied = settings;
    return setStateWorks;
  }
  std::int32_t QueuedInput() override {
    ++queries;
    return static_cast<std::int32_t>(queue.size());
  }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    // Keeps the size asked for, not the size delivered, because the tests check how much a refill
    // requests.
    readSizes.push_back(n);
    std::int32_t got = 0;
    for (; got < n && !queue.empty(); ++got) {
      buffer[got] = queue.front();
      queue.pop_front();
    }
    return got;
  }
  WriteStatus WriteByte(std::uint8_t) override { return WriteStatus::kWritten; }

  bool open = false;
  bool getStateWorks = true;
  bool setStateWorks = true;
  int opens = 0;
  int queries = 0;
  std::optional<LineSettings> applied;
  std::vector<std::int32_t> readSizes;
  std::deque<std::uint8_t> queue;
};

class ComPortScripted : public ::testing::Test {
 protected:
  ComPortScripted() : ComPortScripted(std::make_unique<ScriptedDevice>()) {}
  // The raw pointer must be taken before the move empties the unique_ptr. Members are initialised
  // in the order of their declaration, so device has to stay above port.
  explicit ComPortScripted(std::unique_ptr<ScriptedDevice> owned)
      : device(owned.get()), port(std::move(owned), {}) {}

  ScriptedDevice* device;  // owned by port
  TComPort port;
};

TEST_F(ComPortScripted, OpenPassesCodesAsTheirLowByte) {
  port.SetBaud(28800);
  // 0x104 is 260 and its low byte is 4, which is the code the device must get.
  port.SetParity(0x104);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(device->applied.has_value());
  EXPECT_EQ(device->applied->Baud, 28800);
  EXPECT_EQ(device->applied->ByteSize, 8);
  EXPECT_EQ(device->applied->Parity, 4);
  EXPECT_EQ(device->applied->StopBits, 2);
}

TEST_F(ComPortScripted, FailedConfigurationKeepsThePortOpen) {
  device->getStateWorks = false;
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(port.Opened());
  EXPECT_FALSE(port.ConfigOK());
  // When the present settings cannot be read, the open stops there and applies nothing.
  EXPECT_FALSE(device->applied.has_value());

  device->getStateWorks = true;
  device->setStateWorks = false;
  // Open on a port that is already open tries the configuration again, which is how the last step
  // recovers.
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(port.Opened());
  EXPECT_FALSE(port.ConfigOK());

  device->setStateWorks = true;
  EXPECT_TRUE(port.Open());
  EXPECT_TRUE(port.ConfigOK());
}

TEST_F(ComPortScripted, OneRefillTakesAtMostTheBufferAndOnlyWhenItIsUsedUp) {
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.ReadByte(), 0);
  // With nothing queued the driver's Read is not called at all.
  EXPECT_TRUE(device->readSizes.empty());

  for (int i = 0; i < 20000; ++i) device->queue.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(port.InCount(), 20000);
  // This 0 is the first queued byte, not the sign for an empty port; the count below drops by one
  // to prove it.
  EXPECT_EQ(port.ReadByte(), 0);
  EXPECT_EQ(device->readSizes, std::vector<std::int32_t>{TComPort::kMaxRefill});
  // The sum of both places: kMaxRefill - 1 bytes in the buffer and 20000 - kMaxRefill still in the
  // driver.
  EXPECT_EQ(port.InCount(), 20000 - 1);

  // Buffered bytes come without asking the driver; InCount still asks every time.
  const int queriesBefore = device->queries;
  // Uses up exactly the first refill, starting at 1 because byte 0 has been read. Values wrap at
  // 256, as they did when queued.
  for (int i = 1; i < TComPort::kMaxRefill; ++i) {
    ASSERT_EQ(port.TakeByte(), static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(device->queries, queriesBefore);
  EXPECT_EQ(device->readSizes.size(), 1u);
  port.InCount();
  EXPECT_EQ(device->queries, queriesBefore + 1);

  // The buffer is empty now, so this read triggers the second refill, which asks for just the
  // bytes still queued and not for a full kMaxRefill.
  EXPECT_EQ(port.ReadByte(), static_cast<std::uint8_t>(TComPort::kMaxRefill));
  EXPECT_EQ(device->readSizes.back(), 20000 - TComPort::kMaxRefill);
}

TEST_F(ComPortScripted, BaudAssignedItsOwnValueDoesNotReopen) {
  ASSERT_TRUE(port.Open());
  port.SetBaud(9600);
  port.SetPort(1);
  port.SetParity(0);
  port.SetLocal(true);
  // The one open is the explicit call above. Stop bits then add a second, and the three changed
  // values below one each, which makes five.
  EXPECT_EQ(device->opens, 1);
  port.SetStopbits(2);
  EXPECT_EQ(device->opens, 2);
  port.SetBaud(4800);
  port.SetPort(2);
  port.SetParity(1);
  EXPECT_EQ(device->opens, 5);
}

}  // namespace
}  // namespace marlin
