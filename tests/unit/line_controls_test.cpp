/*
 * Checks the control of DTR, RTS and BREAK and the reading of the input lines at three levels: the
 * RFC 2217 bytes themselves, the serial devices, and a whole session over the network. A small
 * server inside the test, or ser2net where it is installed, plays the far end, and
 * pseudo-terminals stand for local ports. The built-in server has no thread of its own: it reads
 * and answers when the test pumps it, so waits that depend on it have to do so. Bytes go out as
 * SET-CONTROL commands, and the server's notices come back as input states and error counts. Raw
 * TCP and pseudo-terminals show how controls are refused.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/SerialDevice.h"
#include "serial/net/ComPortControl.h"
#include "serial/net/NetSerialDevice.h"
#include "serial/net/Rfc2217.h"
#include "serial/net/RoutingDevice.h"
#include "session/TerminalSession.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"
#include "tests/support/Ser2Net.h"

namespace marlin {
namespace {

using test::LoopbackListener;
using test::PseudoTerminal;
using test::Ser2Net;
using test::TempDataDir;
using test::WaitUntil;

// Writes bytes as two-digit hex separated by blanks, so that a failed comparison can be read.
std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (const char c : bytes) {
    // The cast keeps a byte such as 0xFF from being widened as a negative number and printed with
    // eight digits. The buffer holds two digits, the blank and the final NUL.
    std::snprintf(pair, sizeof pair, "%02X ", static_cast<unsigned char>(c));
    out += pair;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Each command is framed as FF FA 2C, the command 05 and its value, then FF F0; 2C is 44, the
// number of the com-port option. On and off are separate values, for example 08 and 09 for DTR.
TEST(ComPortControl, SetControlBytesForEveryLine) {
  const struct {
    OutputLine line;
    bool on;
    const char* bytes;
  } cases[] = {
      {OutputLine::kDtr, true, "FF FA 2C 05 08 FF F0"},
      {OutputLine::kDtr, false, "FF FA 2C 05 09 FF F0"},
      {OutputLine::kRts, true, "FF FA 2C 05 0B FF F0"},
      {OutputLine::kRts, false, "FF FA 2C 05 0C FF F0"},
      {OutputLine::kBreak, true, "FF FA 2C 05 05 FF F0"},
      {OutputLine::kBreak, false, "FF FA 2C 05 06 FF F0"},
  };
  for (const auto& c : cases) {
    // A new string for each case, because the function appends to what is already there.
    std::string out;
    ComPortControl::AppendSetControl(c.line, c.on, out);
    EXPECT_EQ(Hex(out), c.bytes);
  }
  // Two commands follow one another. 0B sets the modem mask to everything, and 0A sets the line
  // mask to 0x1E, which is overrun, parity, framing and break: 2 + 4 + 8 + 16.
  std::string masks;
  ComPortControl::AppendMasks(masks);
  // The modem mask 0xFF goes doubled inside the subnegotiation.
  EXPECT_EQ(Hex(masks), "FF FA 2C 0B FF FF FF F0 FF FA 2C 0A 1E FF F0");
}

TEST(ComPortControl, NoticesOfTheInputLinesAndTheLineState) {
  ComPortControl control;
  // Before the first notice the inputs are unknown, which is different from all of them being off.
  EXPECT_EQ(control.Inputs(), std::nullopt);
  const std::uint8_t modem[] = {0xB1};  // DCD, DSR, CTS, and a change of CTS
  EXPECT_TRUE(control.TakeNotice(107, modem));
  // 0xB1 is 0x80 for DCD, 0x20 for DSR, 0x10 for CTS and 0x01 for the change of CTS. The result
  // lists CTS, DSR, DCD and RI in that order, and the change bit does not appear in it.
  EXPECT_EQ(control.Inputs(), (InputLines{true, true, true, false}));
  const std::uint8_t ring[] = {0x40};
  EXPECT_TRUE(control.TakeNotice(107, ring));
  // A notice replaces the whole state: RI alone comes on and the three lines from before go off.
  EXPECT_EQ(control.Inputs(), (InputLines{false, false, false, true}));
  const std::uint8_t breakAndFraming[] = {0x18};
  const std::uint8_t parityAndOverrun[] = {0x66};  // with THRE and TSRE, which are no error
  EXPECT_TRUE(control.TakeNotice(106, breakAndFraming));
  EXPECT_TRUE(control.TakeNotice(106, parityAndOverrun));
  EXPECT_TRUE(control.TakeNotice(106, breakAndFraming));
  // Unlike the input states, line errors add up. 0x18 is a break and a framing error and comes
  // twice, while 0x66 adds one parity error and one overrun; its other two bits, 0x20 and 0x40,
  // are not counted.
  EXPECT_EQ(control.Events(), (LineEvents{2, 2, 1, 1}));
  // A notice is turned down when its number is not one of the two handled, or when it carries no
  // value.
  EXPECT_FALSE(control.TakeNotice(101, modem));
  EXPECT_FALSE(control.TakeNotice(107, {}));
}

// A pseudo-terminal has no modem lines: the driver's refusal is reported, not hidden.
TEST(PosixModemLines, APseudoTerminalRefusesDtrAndRtsWithTheReason) {
  TempDataDir data;
  PseudoTerminal line;
  data.LinkPort(1, line.DevicePath());
  std::filesystem::create_directory(data.Path() / "lock");
  std::unique_ptr<SerialDevice> device = MakePlatformSerialDevice(data.Path() / "lock");
  // Before the port is open the refusal gives a general reason; after the open it comes from the
  // driver and names the line.
  EXPECT_EQ(device->SetOutputLine(OutputLine::kDtr, true).reason, kNoLineControls);
  ASSERT_TRUE(device->Open(1, data.PortsDir()));
  for (const auto& [line, name] :
       {std::pair(OutputLine::kDtr, "DTR"), std::pair(OutputLine::kRts, "RTS")}) {
    const ControlResult result = device->SetOutputLine(line, true);
    EXPECT_FALSE(result.done);
    EXPECT_EQ(result.reason, std::string("Der Treiber dieses Ports kennt keine Leitung ") + name);
  }
  // No value rather than all lines off, since the pseudo-terminal cannot tell their states.
  EXPECT_EQ(device->ReadInputLines(), std::nullopt);
  // BREAK is the terminal's own to send: the pseudo-terminal takes it.
  EXPECT_TRUE(device->SetOutputLine(OutputLine::kBreak, true).done);
  EXPECT_TRUE(device->SetOutputLine(OutputLine::kBreak, false).done);
}

// A small RFC 2217 server on loopback: agrees to every option, confirms every setting,
// records the SET-CONTROL values and the masks, and sends notices on request.
class TelnetServer {
 public:
  // One step of the server, called repeatedly by the waits. It takes the connection when there is
  // one and reads what has arrived without blocking, because the same thread also has to move the
  // client on. When nothing is there, recv returns -1 and the loop does not run.
  void Pump() {
    if (fd_ < 0) fd_ = listener_.Accept();
    if (fd_ < 0) return;
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    for (ssize_t i = 0; i < n; ++i) Take(static_cast<std::uint8_t>(buffer[i]));
  }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a closed connection into a failed send instead of a signal that would end
    // the test program.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(listener_.Port()); }
  ~TelnetServer() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Values of the SET-CONTROL commands in the order received, across the life of the connection.
  std::vector<std::uint8_t> controls;
  std::vector<std::uint8_t> masks;  // command, value

 private:
  // Collects one command byte by byte, since a read may end in the middle of one, and empties the
  // buffer when the command is complete. A byte that does not begin with IAC is plain data and is
  // dropped.
  void Take(std::uint8_t b) {
    command_.push_back(static_cast<char>(b));
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(command_[i]); };
    if (at(0) != Rfc2217Client::kIac) {
      command_.clear();  // data
      return;
    }
    // A negotiation has three bytes. WILL is answered with DO and DO with WILL, which agrees to
    // whatever option the client names; refusals get no answer, so the two sides cannot keep
    // answering each other.
    if (command_.size() == 3 && at(1) >= Rfc2217Client::kWill) {
      const std::uint8_t answer = at(1) == Rfc2217Client::kWill ? Rfc2217Client::kDo
                                  : at(1) == Rfc2217Client::kDo ? Rfc2217Client::kWill
                                                                : 0;
      if (answer != 0) Send({'\xFF', static_cast<char>(answer), command_[2]});
      command_.clear();
    } else if (command_.size() >= 2 && at(1) == Rfc2217Client::kSb &&
               at(command_.size() - 1) == Rfc2217Client::kSe &&
               at(command_.size() - 2) == Rfc2217Client::kIac) {
      // Cuts off the three bytes in front and the two at the end: FF FA 2C 05 08 FF F0 has seven
      // bytes and leaves the two bytes 05 08.
      Subnegotiation(command_.substr(3, command_.size() - 5));
      command_.clear();
    } else if (command_.size() == 2 && at(1) < Rfc2217Client::kSb) {
      command_.clear();
    }
  }
  // Notes controls and masks, and confirms every command, including the port settings this server
  // has no interest in. For the modem mask the body is 0B FF FF with the value doubled, so its
  // second byte is still the right value.
  void Subnegotiation(std::string body) {
    const auto command = static_cast<std::uint8_t>(body[0]);
    const auto value = static_cast<std::uint8_t>(body[1]);
    if (command == ComPortControl::kSetControl) controls.push_back(value);
    if (command == ComPortControl::kSetModemStateMask ||
        command == ComPortControl::kSetLineStateMask) {
      masks.push_back(command);
      masks.push_back(value);
    }
    // The confirmation repeats the body with the command number raised by the server's offset. A
    // doubled FF goes back doubled, as the framing requires.
    body[0] = static_cast<char>(command + Rfc2217Client::kServerOffset);
    Send("\xFF\xFA\x2C" + body + "\xFF\xF0");
  }

  LoopbackListener listener_;
  // -1 until a client has been accepted. Send needs a connection, so tests call it after the
  // device has come up.
  int fd_ = -1;
  std::string command_;
};

// A network device without a session, and a ports directory in which port 5 can be given an
// address.
class NetControls : public ::testing::Test {
 protected:
  void Name(const std::string& address) {
    // The link's target is the address itself and not a file. A symbolic link can be created
    // without its target existing, so the name carries the address to the device that reads it.
    std::filesystem::create_symlink(address, data.PortsDir() / "com5");
  }
  TempDataDir data;
  NetSerialDevice device;
};

TEST_F(NetControls, SetControlBytesReachTheServerAndItsNoticesComeBack) {
  TelnetServer server;
  Name(server.Address());
  device.Open(5, data.PortsDir());
  // The option negotiation takes several exchanges, so the server has to be pumped for the device
  // to finish connecting.
  ASSERT_TRUE(WaitUntil([&] {
    server.Pump();
    return !device.Connecting();
  }));
  ASSERT_TRUE(device.IsOpen());
  ASSERT_TRUE(WaitUntil([&] {
    server.Pump();
    return server.masks.size() == 4;
  }));
  // The masks are sent without being asked for, right after connecting: command 11 with 0xFF, then
  // command 10 with 0x1E.
  EXPECT_EQ(server.masks, (std::vector<std::uint8_t>{11, 0xFF, 10, 0x1E}));

  // A reset pulse on DTR, active low, then RTS and a break.
  const std::pair<OutputLine, bool> steps[] = {
      {OutputLine::kDtr, false}, {OutputLine::kDtr, true},   {OutputLine::kRts, true},
      {OutputLine::kRts, false}, {OutputLine::kBreak, true}, {OutputLine::kBreak, false}};
  // Done means that the device took the request. The server reads the bytes later, which is why
  // the count is waited for next.
  for (const auto& [line, on] : steps) EXPECT_TRUE(device.SetOutputLine(line, on).done);
  ASSERT_TRUE(WaitUntil([&] {
    server.Pump();
    return server.controls.size() == std::size(steps);
  }));
  EXPECT_EQ(server.controls, (std::vector<std::uint8_t>{9, 8, 11, 12, 5, 6}));

  // 0x6B is 107, the modem notice, and 0x30 is CTS 0x10 with DSR 0x20. 0x6A is 106, the line
  // notice, and 0x10 is a break.
  server.Send("\xFF\xFA\x2C\x6B\x30\xFF\xF0");  // CTS and DSR
  server.Send("\xFF\xFA\x2C\x6A\x10\xFF\xF0");  // a break came in
  // Both notices travel over one connection in order, so once the break has been counted the
  // earlier modem notice has been taken too, and the inputs can be checked without a wait.
  ASSERT_TRUE(WaitUntil([&] { return device.ReadLineEvents().breaks == 1; }));
  EXPECT_EQ(device.ReadInputLines(), (InputLines{true, true, false, false}));
  server.Send("\xFF\xFA\x2C\x6B\x80\xFF\xF0");  // only DCD
  ASSERT_TRUE(WaitUntil([&] {
    return device.ReadInputLines() == InputLines{false, false, true, false};
  }));
}

TEST_F(NetControls, RawTcpRefusesWithTheReason) {
  // Nobody accepts the connection: the system completes it from the listen queue, which is enough
  // for a device that has nothing to negotiate.
  LoopbackListener listener;
  Name("tcp://127.0.0.1:" + std::to_string(listener.Port()));
  device.Open(5, data.PortsDir());
  ASSERT_TRUE(WaitUntil([&] { return !device.Connecting(); }));
  const ControlResult result = device.SetOutputLine(OutputLine::kDtr, true);
  EXPECT_FALSE(result.done);
  EXPECT_EQ(result.reason,
            "Rohes TCP: DTR, RTS und BREAK lassen sich über diese Verbindung nicht schalten");
  // Raw TCP carries data alone, so the inputs stay unknown instead of reading as off.
  EXPECT_EQ(device.ReadInputLines(), std::nullopt);
}

// The session over the com-port option: each control is its SET-CONTROL, the pulse and the
// break timed by the line's thread, and the lamps and the port's tooltip follow the server's
// notices.
class NetSession : public NetControls {
 protected:
  // Settings and port are chosen before the session starts, so that its first open is already the
  // one under test. It does not wait for the connection, because the test still has to pump its
  // server for that.
  void Start(const std::string& address, const LineControlSettings& settings) {
    Name(address);
    SessionOptions options;
    options.device = MakeSerialDevice(data.Path() / "lock");
    options.portsDir = data.PortsDir();
    options.logPath = data.Path() / "Logfile.txt";
    session = std::make_unique<TerminalSession>(events, std::move(options));
    session->Controls().Configure(settings);
    session->SelectPort(5, 9600);
    session->Start();
  }
  void TearDown() override {
    if (session) session->Stop([] {});
  }
  // Moves the server (when there is one) and the session on while it waits, as the window's
  // display tick does.
  bool Until(const std::function<bool()>& condition, TelnetServer* server = nullptr) {
    return WaitUntil([&] {
      // The server goes first, so that an answer it sends can be picked up by the tick that
      // follows.
      if (server != nullptr) server->Pump();
      // The tick lets a state wait behind an answer until the answer has been read.
      session->Tick(std::chrono::steady_clock::now());
      return condition();
    });
  }
  const LineStatus& Status() { return session->Line().Status(); }
  // Opened alone is not enough for a network port, which may still be connecting.
  bool Up() { return Status().opened && !Status().connecting; }

  test::RecordedEvents events;
  // Declared after the events it reports to, so it is destroyed before them.
  std::unique_ptr<TerminalSession> session;
};

TEST_F(NetSession, EveryControlIsItsSetControlAndTheLampsFollowTheNotices) {
  TelnetServer server;
  LineControlSettings settings;
  settings.breakLength = std::chrono::milliseconds(50);
  // Active low: DTR goes off for 50 ms and then on again, which the server sees as 9 followed by
  // 8.
  settings.reset = {OutputLine::kDtr, false, std::chrono::milliseconds(50)};
  Start(server.Address(), settings);
  ASSERT_TRUE(Until([&] { return Up(); }, &server));
  EXPECT_TRUE(Status().controlsRefusal.empty());

  LineControls& controls = session->Controls();
  const std::pair<std::function<void()>, const char*> steps[] = {
      {[&] { controls.SetDtr(true); }, "DTR an"},
      {[&] { controls.SetDtr(false); }, "DTR aus"},
      {[&] { controls.SetRts(true); }, "RTS an"},
      {[&] { controls.SetRts(false); }, "RTS aus"},
      {[&] { controls.SendBreak(); }, "BREAK gesendet (50 ms)"},
      {[&] { controls.Reset(); }, "Reset: DTR 50 ms aus, dann an"},
  };
  // Each answer is awaited before the next step, which fixes the order at the server and keeps the
  // reset from being refused while the break still runs.
  for (const auto& [step, answer] : steps) {
    step();
    ASSERT_TRUE(Until([&] { return events.LastStatus() == answer; }, &server))
        << answer << ": " << events.LastStatus();
  }
  // Four toggles send one value each, and the break and the reset send two each: 4 + 2 + 2 = 8.
  ASSERT_TRUE(Until([&] { return server.controls.size() == 8; }, &server));
  EXPECT_EQ(server.controls, (std::vector<std::uint8_t>{8, 9, 11, 12, 5, 6, 9, 8}));

  server.Send("\xFF\xFA\x2C\x6B\x30\xFF\xF0");  // CTS and DSR
  ASSERT_TRUE(Until(
      [&] {
        return Status().inputs == InputLines{true, true, false, false};
      },
      &server));
  // 0xC0 is DCD 0x80 with RI 0x40. CTS and DSR go off because the notice gives the complete state.
  server.Send("\xFF\xFA\x2C\x6B\xC0\xFF\xF0");  // DCD and RI
  ASSERT_TRUE(Until(
      [&] {
        return Status().inputs == InputLines{false, false, true, true};
      },
      &server));
  // 0x18 holds the break bit 0x10 and the framing bit 0x08, so one notice raises both counts in
  // the tooltip.
  server.Send("\xFF\xFA\x2C\x6A\x18\xFF\xF0");  // a break with a framing error
  ASSERT_TRUE(Until(
      [&] {
        return events.LastReason().find("1 Rahmenfehler, 1 BREAK empfangen seit dem Öffnen") !=
               std::string::npos;
      },
      &server))
      << events.LastReason();
}

TEST_F(NetSession, RawTcpRefusesEveryControlAndShowsNoLamps) {
  LoopbackListener listener;
  Start("tcp://127.0.0.1:" + std::to_string(listener.Port()), {});
  ASSERT_TRUE(Until([&] { return Up(); }));
  const std::string reason =
      "Rohes TCP: DTR, RTS und BREAK lassen sich über diese Verbindung nicht schalten";
  // The refusal is known as soon as the connection is up, before any control has been tried.
  EXPECT_EQ(Status().controlsRefusal, reason);
  EXPECT_EQ(Status().inputs, std::nullopt);
  session->Controls().Reset();
  EXPECT_EQ(events.LastStatus(), "Reset geht nicht: " + reason);
}

// ser2net takes a pulse and a break from the session and stays connected.
TEST_F(NetSession, Ser2NetTakesThePulseAndTheBreakAndStaysConnected) {
  if (!Ser2Net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/deps)";
  PseudoTerminal line;
  Ser2Net server(Ser2Net::Kind::kRfc2217, line.DevicePath(), data.Path());
  LineControlSettings settings;
  settings.breakLength = std::chrono::milliseconds(50);
  // Just the length is set; the line and the level keep their defaults, DTR switched on and then
  // off, as the message below shows.
  settings.reset.length = std::chrono::milliseconds(50);
  Start(server.Address(), settings);
  ASSERT_TRUE(Until([&] { return Up(); }));
  session->Controls().Reset();
  ASSERT_TRUE(Until([&] { return events.Showed("Reset: DTR 50 ms an, dann aus"); }));
  session->Controls().SendBreak();
  ASSERT_TRUE(Until([&] { return events.Showed("BREAK gesendet (50 ms)"); }));
  // Sent after both controls to show that the connection still carries data and that the break has
  // ended.
  session->Key("ok");
  EXPECT_EQ(line.ReceiveAtTarget(2), "ok");
  EXPECT_TRUE(Status().opened);
  EXPECT_FALSE(Status().lost);
}

// ser2net applies what a pseudo-terminal can take and stays connected: bytes still cross
// both ways after every control.
TEST_F(NetControls, Ser2NetTakesTheControlsAndStaysConnected) {
  if (!Ser2Net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/deps)";
  PseudoTerminal line;
  Ser2Net server(Ser2Net::Kind::kRfc2217, line.DevicePath(), data.Path());
  Name(server.Address());
  device.Open(5, data.PortsDir());
  ASSERT_TRUE(WaitUntil([&] { return !device.Connecting(); }));
  ASSERT_TRUE(device.IsOpen());
  // Each line is switched on and then off again, so BREAK in particular is not left on when the
  // data follows.
  for (const OutputLine which : {OutputLine::kDtr, OutputLine::kRts, OutputLine::kBreak}) {
    EXPECT_TRUE(device.SetOutputLine(which, true).done);
    EXPECT_TRUE(device.SetOutputLine(which, false).done);
  }
  EXPECT_EQ(device.WriteSome(reinterpret_cast<const std::uint8_t*>("ok"), 2), 2);
  EXPECT_EQ(line.ReceiveAtTarget(2), "ok");
  ASSERT_TRUE(line.SendFromTarget("back"));
  std::string got;
  // The four bytes may arrive in pieces, so they are gathered over several reads, each limited to
  // what is queued and to the size of the buffer.
  ASSERT_TRUE(WaitUntil([&] {
    std::uint8_t buffer[8];
    const std::int32_t n =
        device.Read(buffer, std::min<std::int32_t>(device.QueuedInput(), sizeof buffer));
    got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, "back");
  EXPECT_FALSE(device.Vanished());
}

}  // namespace
}  // namespace marlin

namespace marlin {
namespace {

// A pseudo-terminal cannot wait for its lines: the waiter says so once and ends, the device
// then asks to be looked at, and closing it does not wait for anything.
TEST(PosixModemLines, APseudoTerminalsWaiterEndsAndTheLinesAreLookedAt) {
  TempDataDir data;
  PseudoTerminal line;
  data.LinkPort(1, line.DevicePath());
  std::filesystem::create_directory(data.Path() / "lock");
  std::unique_ptr<SerialDevice> device = MakePlatformSerialDevice(data.Path() / "lock");
  // Atomic because the callback may run on the waiter's thread while the test reads the count.
  std::atomic<int> told{0};
  // Registered once, before the first open, and still in force for the later ones: each round
  // raises the count by one.
  device->WatchInputLines([&told] { ++told; });
  EXPECT_EQ(device->InputLinesWatch(), InputWatch::kNone) << "closed";
  // Repeated to show that every open starts a new waiter and that closing leaves nothing behind
  // that would disturb the next round.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(device->Open(1, data.PortsDir()));
    // The waiter has ended before it tells, so whoever it tells finds the lines to look at.
    ASSERT_TRUE(WaitUntil([&] { return told.load() == round + 1; }));
    EXPECT_EQ(device->InputLinesWatch(), InputWatch::kLooked);
    device->Close();
    EXPECT_EQ(device->InputLinesWatch(), InputWatch::kNone);
  }
}

}  // namespace
}  // namespace marlin
