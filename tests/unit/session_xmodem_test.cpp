// XMODEM, YMODEM and ZMODEM as the session runs them: against lrzsz (sx, rx, sb, rb, sz, rz)
// on a pty joined to the session's port by a paced line, and against the test playing the
// other side.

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

#include "session/LineObserver.h"
#include "session/TerminalSession.h"
#include "terminal/Replay.h"
#include "tests/support/FileBytes.h"
#include "tests/support/PacedRelay.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"
#include "transfer/XmodemFrame.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFiles.h"
#include "transfer/ZmodemFrame.h"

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

enum class FileTransferKind : std::uint8_t {
  kXmodemSend,
  kXmodemReceive,
  kYmodemSend,
  kYmodemReceive,
  kZmodemSend,
  kZmodemReceive,
};

// ZMODEM as the window starts it, with a window of unanswered data that the session's line
// queue holds.
void ZmodemSend(TerminalSession& session, std::vector<fs::path> files) {
  session.StartFileTransfer([&](FileTransfer& transfer) {
    transfer.StartSend(std::move(files), [](xmodem::Sink& sink, xmodem::SendFiles& store,
                                            Clock::time_point now) {
      return std::make_unique<zmodem::Sender>(sink, store, now, false, OutputQueue::kCapacity / 2);
    });
  });
}

void ZmodemReceive(TerminalSession& session, const fs::path& folder) {
  session.StartFileTransfer([&](FileTransfer& transfer) {
    auto files = std::make_unique<zmodem::DiskReceiveFiles>(folder);
    zmodem::ReceiveFiles& store = *files;
    transfer.StartReceive(
        std::move(files),
        [&store](xmodem::Sink& sink, Clock::time_point now) {
          return std::make_unique<zmodem::Receiver>(sink, store, now);
        },
        folder.string());
  });
}

// The received stream in the pieces the session's observers see it.
class Tap final : public LineObserver {
 public:
  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override {
    const std::lock_guard lock(mutex_);
    heard_.append(chunk.begin(), chunk.end());
    return 0;
  }
  void OnSent(std::span<const std::uint8_t> /*bytes*/) override {}
  std::string Heard() {
    const std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::string heard_;
};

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
    options.lineObserver = &tap;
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
  Tap tap;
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
      {"ZSendBatch",
       FileTransferKind::kZmodemSend,
       {"rz", "-b", "-q"},
       {0, 1025, 5000},
       "ZMODEM: 3 Dateien gesendet, 6.025 Bytes"},
      {"ZReceiveBatch",
       FileTransferKind::kZmodemReceive,
       {"sz", "-b", "-q"},
       {1, 1024, 5000},
       "ZMODEM: 3 Dateien empfangen, 6.025 Bytes"},
  };
  return cases;
}

class SessionLrzszCase : public SessionLrzsz, public ::testing::WithParamInterface<LrzszCase> {};

// The files arrive whole, the status says so, the screen saw none of it and the log all.
TEST_P(SessionLrzszCase, FilesArriveAndTheScreenStaysClean) {
  const LrzszCase& c = GetParam();
  const bool marlinSends = c.kind == FileTransferKind::kXmodemSend ||
                           c.kind == FileTransferKind::kYmodemSend ||
                           c.kind == FileTransferKind::kZmodemSend;
  const fs::path from = marlinSends ? ours : theirs;
  const fs::path to = marlinSends ? theirs : ours;
  std::vector<fs::path> paths;
  std::vector<std::string> command = c.peer;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    paths.push_back(from / name);
    WriteBytes(paths.back(), Pattern(c.sizes[i], i));
    // rx names the file it writes; sx, sb and sz name what they send.
    if (!marlinSends || c.kind == FileTransferKind::kXmodemSend) command.push_back(name);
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
    case FileTransferKind::kZmodemSend:
      ZmodemSend(*session, paths);
      break;
    case FileTransferKind::kZmodemReceive:
      ZmodemReceive(*session, to);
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
  // ZMODEM's data goes escaped on the line, so its bytes are not found as they are.
  if (!marlinSends && c.kind != FileTransferKind::kZmodemReceive) {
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

// ---- A ZMODEM program on the other side that announces itself ----

std::string HexHeader(zmodem::Type type, std::uint8_t f0 = 0) {
  Bytes out;
  zmodem::Writer(out).HexHeader(zmodem::Header::Flags(type, f0));
  return {out.begin(), out.end()};
}

std::string ScreenOf(TerminalSession& session) {
  return session.Grid().With([](const ScreenGrid& grid) { return FormatCells(grid); });
}

std::string ExpectedScreen(std::string_view stream) {
  ScreenGrid grid;
  Replay(grid, {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
  return FormatCells(grid);
}

// sz's and rz's first headers are taken off the stream and told; the text around them, a
// near miss and a header not looked for reach the screen as they came.
TEST_F(SessionByHand, ZmodemAnnouncementsLeaveTheTextAround) {
  const std::string rqInit = HexHeader(zmodem::Type::kRqInit);
  const std::string rInit = HexHeader(zmodem::Type::kRInit, zmodem::kCanFullDuplex);
  struct Case {
    const char* name;
    std::string stream;
    zmodem::Announcements looked;
    std::optional<zmodem::Announce> told;
    std::string shown;  // what reaches the screen
  };
  const Case cases[] = {
      {"Sender", "rz\r" + rqInit + "A>", {}, zmodem::Announce::kSender, "rz\rA>"},
      {"Receiver", "ok " + rInit + "A>", {}, zmodem::Announce::kReceiver, "ok A>"},
      {"NearMiss",
       "**\x18"
       "B0xyz\r\n",
       {},
       std::nullopt,
       "**\x18"
       "B0xyz\r\n"},
      {"SenderNotLookedFor", rqInit, {false, true}, std::nullopt, rqInit},
      {"ReceiverNotLookedFor", rInit, {true, false}, std::nullopt, rInit},
  };
  std::string shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->LookForZmodem(c.looked);
    // A row of its own for each, ended by a mark that shows all before it was handled.
    const std::string mark = std::string("\r\n") + c.name + "\r\n";
    shown += c.shown + mark;
    ASSERT_TRUE(line.SendFromTarget(c.stream + mark));
    ASSERT_TRUE(DriveUntil([&] { return ScreenOf(*session) == ExpectedScreen(shown); }, 10s))
        << ScreenOf(*session);
    EXPECT_EQ(session->TakeZmodemAnnounced(), c.told);
    EXPECT_FALSE(session->FileTransferRunning());
  }
}

// A header cut across two reads of the line is still found, and none of it is shown.
TEST_F(SessionByHand, ZmodemAnnouncementCutAcrossReadsIsFound) {
  const std::string rqInit = HexHeader(zmodem::Type::kRqInit);
  // The worker waits for the grid after handing "ab" on, while the rest comes in.
  session->Grid().With([&](const ScreenGrid&) {
    ASSERT_TRUE(line.SendFromTarget("ab" + rqInit.substr(0, 9)));
    ASSERT_TRUE(test::WaitUntil([&] { return tap.Heard() == "ab"; }));
    ASSERT_TRUE(line.SendFromTarget(rqInit.substr(9) + "cd"));
  });
  ASSERT_TRUE(DriveUntil([&] { return ScreenOf(*session) == ExpectedScreen("abcd"); }, 10s))
      << ScreenOf(*session);
  EXPECT_EQ(session->TakeZmodemAnnounced(), zmodem::Announce::kSender);
  EXPECT_EQ(tap.Heard(), "ab" + rqInit + "cd");
}

// The start of a header that nothing finishes, and a lone pad, reach the screen once the
// line has been quiet a moment.
TEST_F(SessionByHand, ZmodemAnnouncementNeverFinishedIsShown) {
  const std::string cut =
      "A>ls *\r\nend **\x18"
      "B0";
  ASSERT_TRUE(line.SendFromTarget("A>ls *"));
  ASSERT_TRUE(DriveUntil([&] { return ScreenOf(*session) == ExpectedScreen("A>ls *"); }, 10s))
      << ScreenOf(*session);
  ASSERT_TRUE(
      line.SendFromTarget("\r\nend **\x18"
                          "B0"));
  ASSERT_TRUE(DriveUntil([&] { return ScreenOf(*session) == ExpectedScreen(cut); }, 10s))
      << ScreenOf(*session);
  EXPECT_EQ(session->TakeZmodemAnnounced(), std::nullopt);
}

// sz started on the target: its announcement starts the receive (as the window does), and
// the file arrives exact; the screen shows only the "rz" sz typed before it.
TEST_F(SessionLrzsz, SzOnTheTargetIsAnsweredByAReceive) {
  WriteBytes(theirs / "sz.bin", Pattern(20'000, 4));
  test::LinePeer peer({"sz", "-b", "-q", "sz.bin"}, peerLine.DevicePath(), theirs);
  std::optional<zmodem::Announce> told;
  ASSERT_TRUE(DriveUntil([&] { return (told = session->TakeZmodemAnnounced()).has_value(); }));
  EXPECT_EQ(told, zmodem::Announce::kSender);
  ZmodemReceive(*session, ours);
  DriveWith(peer);

  EXPECT_EQ(WithoutTiming(events.LastStatus()), "ZMODEM: 1 Datei empfangen, 20.000 Bytes");
  EXPECT_EQ(ReadBytes(ours / "sz.bin"), Pattern(20'000, 4));
  EXPECT_EQ(ScreenOf(*session), ExpectedScreen("rz\r"));
}

// Esc while sz streams: CAN goes out, sz stops, and nothing half received stays.
TEST_F(SessionLrzsz, EscCancelsAZmodemReceiveAndSzStops) {
  WriteBytes(theirs / "big.bin", Pattern(200'000, 5));
  test::LinePeer peer({"sz", "-b", "-q", "big.bin"}, peerLine.DevicePath(), theirs);
  ZmodemReceive(*session, ours);
  ASSERT_TRUE(DriveUntil([&] { return events.Showed("ZMODEM: Datei 1, big.bin "); }));
  session->Key("\x1b");

  EXPECT_TRUE(events.LastStatus().starts_with("ZMODEM abgebrochen: Datei 1, big.bin "))
      << events.LastStatus();
  const std::optional<int> exit = peer.WaitExit(15s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(*exit, 0);
  EXPECT_TRUE(Listing(ours).empty());
}

// sz asks to resume a file of which the folder holds a part: only the rest comes, after the
// part as it is.
TEST_F(SessionLrzsz, ZmodemReceiveResumesAPartialFile) {
  constexpr std::size_t kPart = 8 * 1024;  // rz and we continue after whole KiB
  const Bytes content = Pattern(20'000, 6);
  WriteBytes(theirs / "part.bin", content);
  const Bytes part(kPart, 'x');
  WriteBytes(ours / "part.bin", part);
  test::LinePeer peer({"sz", "-b", "-q", "-r", "part.bin"}, peerLine.DevicePath(), theirs);
  ZmodemReceive(*session, ours);
  DriveWith(peer);

  Bytes expected = part;
  expected.insert(expected.end(), content.begin() + kPart, content.end());
  EXPECT_EQ(ReadBytes(ours / "part.bin"), expected);
  EXPECT_EQ(Listing(ours).size(), 1U);
}

// rz started on the target: its announcement asks for files, and they arrive exact.
TEST_F(SessionLrzsz, RzOnTheTargetIsAnsweredByASend) {
  const std::vector<fs::path> files = {ours / "a.bin", ours / "b.bin", ours / "c.bin"};
  for (std::size_t i = 0; i < files.size(); ++i) WriteBytes(files[i], Pattern(3000 * i, i));
  test::LinePeer peer({"rz", "-b", "-q"}, peerLine.DevicePath(), theirs);
  std::optional<zmodem::Announce> told;
  ASSERT_TRUE(DriveUntil([&] { return (told = session->TakeZmodemAnnounced()).has_value(); }));
  EXPECT_EQ(told, zmodem::Announce::kReceiver);
  ZmodemSend(*session, files);
  DriveWith(peer);

  for (const fs::path& file : files) {
    EXPECT_EQ(ReadBytes(theirs / file.filename()), ReadBytes(file)) << file.filename();
  }
  EXPECT_TRUE(ScreenUntouched());
}

}  // namespace
}  // namespace marlin
