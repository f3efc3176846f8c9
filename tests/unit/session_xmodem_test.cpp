// XMODEM and YMODEM as the session runs them: against lrzsz (sx, rx, sb, rb) on a pty joined
// to the session's port by a paced line, and against the test playing the other side.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "session/TerminalSession.h"
#include "tests/support/FileBytes.h"
#include "tests/support/PacedRelay.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"
#include "transfer/XmodemFrame.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Listing;
using test::ReadBytes;
using test::WriteBytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::RecordedEvents;

constexpr std::int32_t kComPort = 1;
constexpr std::int32_t kLineBaud = 115200;
// No case takes more than a few seconds; a stalled peer must not hold the suite.
constexpr auto kRunLimit = 60s;
// lrzsz's rx and rb clear their output as they exit, which can throw away their last answer
// (to EOT, to the empty block 0): the session's sender then waits for it. Past this grace
// after the peer's end, the test stops waiting.
constexpr auto kPeerGrace = 3s;

Bytes Pattern(std::size_t size, std::size_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
  return bytes;
}

// A result's time and rate (" in 2,6 s, 394 KB/s") vary from run to run; the rest is exact.
std::string WithoutTiming(const std::string& text) {
  static const std::regex timing(" in [0-9]+(,[0-9])?( min [0-9]+)? s, [0-9]+ K?B/s");
  return std::regex_replace(text, timing, "");
}

// A session at COM 1 on the steady clock, logging, with folders for the files of both sides.
class SessionTransfer : public ::testing::Test {
 protected:
  SessionTransfer() {
    // A question while a transfer runs ("Übertragung läuft – abbrechen?") is answered no.
    events.confirmAnswer = false;
    fs::create_directory(data.Path() / "lock");
    fs::create_directory(ours);
    fs::create_directory(theirs);
    data.LinkPort(kComPort, line.DevicePath());
    SessionOptions options;
    options.device = MakePlatformSerialDevice(data.Path() / "lock");
    options.portsDir = data.PortsDir();
    options.logPath = logPath;
    session = std::make_unique<TerminalSession>(events, std::move(options));
    session->OpenLog();
    EXPECT_TRUE(session->SetLogging(true));
    session->Start();
    EXPECT_TRUE(DriveUntil([&] { return session->Line().Opened(); }));
  }
  ~SessionTransfer() override {
    session->Stop([] {});
  }

  // The view's part: display ticks and the pace calls the worker asked for.
  void Drive() {
    session->Pace(Clock::now());
    session->Tick(Clock::now());
    std::this_thread::sleep_for(5ms);
  }
  bool DriveUntil(const std::function<bool()>& condition, Clock::duration limit = kRunLimit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
      if (Clock::now() > end) return false;
      Drive();
    }
    return true;
  }
  // Until the transfer has ended, or the peer has ended and the session not followed.
  void DriveWith(test::LinePeer& peer) {
    std::optional<Clock::time_point> peerEnded;
    DriveUntil([&] {
      if (!peerEnded && peer.Exited()) peerEnded = Clock::now();
      return !session->FileTransferRunning() ||
             (peerEnded && Clock::now() - *peerEnded > kPeerGrace);
    });
  }
  std::string ScreenRow(int row) {
    std::string text;
    session->Grid().With([&](const ScreenGrid& grid) {
      for (int col = 0; col < ScreenGrid::kColumns; ++col) {
        const auto ch = grid.Cell(col, row).Ch;
        text += ch == 0 ? ' ' : static_cast<char>(ch);
      }
    });
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool ScreenUntouched() {
    return session->Grid().With([](const ScreenGrid& grid) {
      return grid.CursorCol == 0 && grid.CursorRow == 0 && grid.Cell(0, 0).Ch == 0;
    });
  }

  test::TempDataDir data;
  fs::path ours = data.Path() / "ours";
  fs::path theirs = data.Path() / "theirs";
  fs::path logPath = data.Path() / "Logfile.txt";
  test::PseudoTerminal line;
  RecordedEvents events;
  std::unique_ptr<TerminalSession> session;
};

// lrzsz runs on a second pty, joined to the session's port by a line paced as a real one:
// on a bare pty, rx and rb lose a reply that arrives within microseconds of their answer.
class SessionLrzsz : public SessionTransfer {
 protected:
  test::PseudoTerminal peerLine;
  test::PacedRelay relay{line, peerLine, kLineBaud};
};

struct LrzszCase {
  const char* name;
  FileTransferKind kind;
  std::vector<std::string> peer;  // the command; the files' names follow for a sender
  std::vector<std::size_t> sizes;
  std::string result;  // the status the session ends with, without its time and rate
};

void PrintTo(const LrzszCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<LrzszCase>& LrzszCases() {
  static const std::vector<LrzszCase> cases = {
      {"XSendSum",
       FileTransferKind::kXmodemSend,
       {"rx", "-b", "-q"},
       {1025},
       "XMODEM: f0.bin gesendet, 1.025 Bytes"},
      {"XSendCrc",
       FileTransferKind::kXmodemSend,
       {"rx", "-b", "-q", "-c"},
       {3000},
       "XMODEM: f0.bin gesendet, 3.000 Bytes"},
      {"XReceive",
       FileTransferKind::kXmodemReceive,
       {"sx", "-b", "-q"},
       {1025},
       "XMODEM: f0.bin empfangen, 1.152 Bytes"},
      {"YSendBatch",
       FileTransferKind::kYmodemSend,
       {"rb", "-b", "-q"},
       {0, 1025, 5000},
       "YMODEM: 3 Dateien gesendet, 6.025 Bytes"},
      {"YReceiveBatch",
       FileTransferKind::kYmodemReceive,
       {"sb", "-b", "-q"},
       {1, 1024, 5000},
       "YMODEM: 3 Dateien empfangen, 6.025 Bytes"},
  };
  return cases;
}

class SessionLrzszCase : public SessionLrzsz, public ::testing::WithParamInterface<LrzszCase> {};

// The files arrive whole, the status says so, the screen saw none of it and the log all.
TEST_P(SessionLrzszCase, FilesArriveAndTheScreenStaysClean) {
  const LrzszCase& c = GetParam();
  const bool marlinSends =
      c.kind == FileTransferKind::kXmodemSend || c.kind == FileTransferKind::kYmodemSend;
  const fs::path from = marlinSends ? ours : theirs;
  const fs::path to = marlinSends ? theirs : ours;
  std::vector<fs::path> paths;
  std::vector<std::string> command = c.peer;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    paths.push_back(from / name);
    WriteBytes(paths.back(), Pattern(c.sizes[i], i));
    // rx names the file it writes; sx and sb name what they send.
    if (c.kind != FileTransferKind::kYmodemSend) command.push_back(name);
    if (c.kind == FileTransferKind::kXmodemSend || c.kind == FileTransferKind::kXmodemReceive) {
      break;
    }
  }
  test::LinePeer peer(command, peerLine.DevicePath(), theirs);
  switch (c.kind) {
    case FileTransferKind::kXmodemSend:
      session->XmodemSend(paths.front());
      break;
    case FileTransferKind::kXmodemReceive:
      session->XmodemReceive(to / "f0.bin");
      break;
    case FileTransferKind::kYmodemSend:
      session->YmodemSend(paths);
      break;
    case FileTransferKind::kYmodemReceive:
      session->YmodemReceive(to);
      break;
  }
  ASSERT_TRUE(session->FileTransferRunning()) << events.LastStatus();
  DriveWith(peer);

  EXPECT_EQ(peer.WaitExit(kPeerGrace), 0);
  if (marlinSends && session->FileTransferRunning()) {
    // The peer's last answer was lost as it exited (see kPeerGrace): all else is checked.
    session->CancelTransfer();
  } else {
    EXPECT_EQ(WithoutTiming(events.LastStatus()), c.result) << events.LastStatus();
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Bytes expected = ReadBytes(paths[i]);
    // XMODEM keeps the 0x1A filling the last record.
    if (c.kind == FileTransferKind::kXmodemSend || c.kind == FileTransferKind::kXmodemReceive) {
      expected.resize(
          (expected.size() + xmodem::kShortData - 1) / xmodem::kShortData * xmodem::kShortData,
          xmodem::kPad);
    }
    EXPECT_EQ(ReadBytes(to / paths[i].filename()), expected) << paths[i].filename();
  }
  EXPECT_TRUE(ScreenUntouched());
  if (!marlinSends) {
    // The log keeps what came, as always without NUL bytes: a run of the first file's bytes
    // as its first block carried them.
    Bytes first = Pattern(std::min<std::size_t>(c.sizes.front(), 100), 0);
    first.erase(std::remove(first.begin(), first.end(), 0), first.end());
    ASSERT_TRUE(DriveUntil(
        [&] {
          const Bytes log = ReadBytes(logPath);
          return std::search(log.begin(), log.end(), first.begin(), first.end()) != log.end();
        },
        5s));
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, SessionLrzszCase, ::testing::ValuesIn(LrzszCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A YMODEM receive never replaces a file: the one that came is stored beside it, and the
// status says where.
TEST_F(SessionLrzsz, YmodemReceiveKeepsAnExistingFile) {
  WriteBytes(ours / "f.txt", Bytes{'o', 'l', 'd'});
  WriteBytes(theirs / "f.txt", Pattern(700, 3));
  test::LinePeer peer({"sb", "-b", "-q", "f.txt"}, peerLine.DevicePath(), theirs);
  session->YmodemReceive(ours);
  DriveWith(peer);

  EXPECT_EQ(WithoutTiming(events.LastStatus()),
            "YMODEM: 1 Datei empfangen, 700 Bytes; f.txt gespeichert als f(1).txt");
  EXPECT_EQ(ReadBytes(ours / "f.txt"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadBytes(ours / "f(1).txt"), Pattern(700, 3));
}

// Esc in the middle of a batch: CAN goes to the sender, which stops; nothing half received
// is left in the folder.
TEST_F(SessionLrzsz, EscCancelsAndThePeerStops) {
  WriteBytes(theirs / "big.bin", Pattern(60000, 1));
  test::LinePeer peer({"sb", "-b", "-q", "big.bin"}, peerLine.DevicePath(), theirs);
  session->YmodemReceive(ours);
  ASSERT_TRUE(DriveUntil([&] { return events.Showed("YMODEM: Datei 1, big.bin "); }));
  session->Key("\x1b");

  EXPECT_FALSE(session->FileTransferRunning());
  EXPECT_TRUE(events.LastStatus().starts_with("YMODEM abgebrochen: Datei 1, big.bin "))
      << events.LastStatus();
  const std::optional<int> exit = peer.WaitExit(15s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(*exit, 0);
  EXPECT_TRUE(Listing(ours).empty());
}

// The test plays the other side by hand on the session's own pty.
class SessionByHand : public SessionTransfer {
 protected:
  // A whole XMODEM block with CRC-16, as a sender puts it on the line.
  static std::string Block(std::uint8_t number, std::uint8_t fill) {
    const Bytes data(xmodem::kShortData, fill);
    Bytes frame;
    xmodem::AppendBlock(frame, number, data, xmodem::Check::kCrc16);
    return std::string(frame.begin(), frame.end());
  }
  std::string Await(std::size_t count) { return line.ReceiveAtTarget(count, 10s); }
  // The same while the display ticks, which send a sender's answer to a request.
  std::string AwaitDriving(std::size_t count) {
    std::string got;
    DriveUntil(
        [&] {
          got += line.ReceiveAtTarget(count - got.size(), 1ms);
          return got.size() >= count;
        },
        10s);
    return got;
  }
};

// While a transfer runs, keys stay off the line with a note; Esc sends CAN and ends it.
TEST_F(SessionByHand, KeysAreDroppedAndEscSendsCan) {
  session->YmodemReceive(ours);
  ASSERT_EQ(Await(1), "C");
  session->Key("x");
  session->Key("\r");
  EXPECT_EQ(events.LastStatus(), "Taste verworfen: Esc bricht die Übertragung ab");
  EXPECT_TRUE(session->FileTransferRunning());
  const std::vector<std::pair<const char*, std::function<bool()>>> refusals = {
      {"Erst die Übertragung abwarten oder mit Esc abbrechen",
       [&] { return session->RefusesUpload(); }},
      {"Tippen geht nicht, solange eine Übertragung läuft",
       [&] { return session->RefusesTyping(); }},
      {"Erst die Übertragung abwarten oder mit Esc abbrechen",
       [&] { return session->RefusesFileTransfer(); }},
  };
  for (const auto& [text, refuses] : refusals) {
    EXPECT_TRUE(refuses());
    EXPECT_EQ(events.LastStatus(), text);
  }
  session->TypeText(u"hello");

  session->Key("\x1b");
  EXPECT_FALSE(session->FileTransferRunning());
  EXPECT_EQ(events.LastStatus(), "YMODEM abgebrochen: noch keine Datei");
  EXPECT_EQ(Await(xmodem::kCancelBytes), std::string(xmodem::kCancelBytes, '\x18'));
  // Keys go to the target again.
  session->Key("k");
  EXPECT_EQ(Await(1), "k");
}

// The target's text after its last answer shares the answer's write: it reaches the screen,
// in whichever direction the file went.
TEST_F(SessionByHand, TextAfterTheLastAnswerReachesTheScreen) {
  int row = 1;
  for (const bool marlinSends : {true, false}) {
    SCOPED_TRACE(marlinSends ? "sending" : "receiving");
    const fs::path file = ours / "x.bin";
    if (marlinSends) {
      WriteBytes(file, Bytes(100, 'a'));
      session->XmodemSend(file);
      ASSERT_TRUE(line.SendFromTarget("C"));
      ASSERT_EQ(AwaitDriving(xmodem::kHeadBytes + xmodem::kShortData + 2).size(),
                xmodem::kHeadBytes + xmodem::kShortData + 2);
      ASSERT_TRUE(line.SendFromTarget("\x06"));
      ASSERT_EQ(Await(1), "\x04");
      ASSERT_TRUE(line.SendFromTarget("\x06\r\nXRECV fertig\r\nA>"));
    } else {
      session->XmodemReceive(file);
      ASSERT_EQ(Await(1), "C");
      ASSERT_TRUE(line.SendFromTarget(Block(1, 'a')));
      ASSERT_EQ(Await(1), "\x06");
      ASSERT_TRUE(line.SendFromTarget("\x04"));
      ASSERT_EQ(Await(1), "\x15");
      ASSERT_TRUE(line.SendFromTarget("\x04\r\nXSEND fertig\r\nA>"));
    }
    const std::string expected = marlinSends ? "XRECV fertig" : "XSEND fertig";
    ASSERT_TRUE(DriveUntil([&] { return !session->FileTransferRunning(); }, 10s));
    // The worker draws what it was handed right after the transfer let it go.
    ASSERT_TRUE(DriveUntil([&] { return ScreenRow(row + 1) == "A>"; }, 10s))
        << "row " << row << ": " << ScreenRow(row);
    EXPECT_EQ(ScreenRow(row), expected);
    row += 2;
    fs::remove(file);
  }
}

// XMODEM-1K: 1024-byte blocks to a receiver that asked for CRC-16.
TEST_F(SessionByHand, XmodemSendsLongBlocksWhenAsked) {
  const fs::path file = ours / "k.bin";
  WriteBytes(file, Pattern(3000, 9));
  session->XmodemSend(file, xmodem::BlockSize::kLong);
  ASSERT_TRUE(line.SendFromTarget("C"));
  constexpr std::size_t kLongFrame = xmodem::kHeadBytes + xmodem::kLongData + 2;
  std::string frame = AwaitDriving(kLongFrame);
  for (int block = 1; block <= 3; ++block) {
    ASSERT_EQ(frame.size(), kLongFrame);
    EXPECT_EQ(frame[0], static_cast<char>(xmodem::kStx));
    EXPECT_EQ(frame[1], static_cast<char>(block));
    ASSERT_TRUE(line.SendFromTarget("\x06"));
    frame = block < 3 ? Await(kLongFrame) : Await(1);
  }
  EXPECT_EQ(frame, "\x04");
  ASSERT_TRUE(line.SendFromTarget("\x06"));
  ASSERT_TRUE(DriveUntil([&] { return !session->FileTransferRunning(); }, 10s));
  EXPECT_EQ(WithoutTiming(events.LastStatus()), "XMODEM: k.bin gesendet, 3.000 Bytes");
}

// The line goes while a file comes in: the transfer ends at once with the reason, and no
// file (neither final nor half) is left.
TEST_F(SessionByHand, LostLineLeavesNoFile) {
  const fs::path target = ours / "x.bin";
  session->XmodemReceive(target);
  ASSERT_EQ(Await(1), "C");
  ASSERT_TRUE(line.SendFromTarget(Block(1, 'a')));
  ASSERT_EQ(Await(1), "\x06");
  ASSERT_TRUE(DriveUntil([&] { return events.Showed("XMODEM: x.bin 128 Bytes"); }));
  line.CloseFarEnd();

  ASSERT_TRUE(DriveUntil([&] { return !session->FileTransferRunning(); }));
  EXPECT_TRUE(events.Showed("XMODEM abgebrochen: Leitung getrennt, x.bin 128 Bytes"));
  EXPECT_EQ(session->Backlog(), 0U);
  EXPECT_TRUE(Listing(ours).empty());
  EXPECT_TRUE(ScreenUntouched());
}

}  // namespace
}  // namespace marlin
