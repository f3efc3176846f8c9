#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/TerminalSession.h"
#include "tests/support/FileBytes.h"
#include "tests/support/OpenLine.h"
#include "tests/support/Pty.h"
#include "tests/unit/SessionOnPty.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using test::PseudoTerminal;
using test::WaitForOpenLine;
using test::WaitUntil;

constexpr std::int32_t kAbsentPort = 7;

// Which file a descriptor number stands for now; nothing when it is closed. Looked up by its
// name under /proc rather than by the number itself, which the line's thread owns.
std::optional<std::pair<dev_t, ino_t>> FileBehind(int fd) {
  struct stat info {};
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return std::pair(info.st_dev, info.st_ino);
}

// A session on a pseudo-terminal at COM 1 whose far end plays a target that never echoes,
// on a clock the test moves.
class Session : public test::SessionOnPty {
 protected:
  Session() { Start(); }

  void TypeUntilSent(std::size_t n) {
    while (session->CurrentTyping().CurrentTypist().Sent() < n) PaceOnce();
  }
  // What the target reads up to and including `marker`.
  std::string ReceiveThrough(std::string_view marker) {
    std::string got;
    WaitUntil([&] {
      got += line->ReceiveAtTarget(1, 10ms);
      return got.find(marker) != std::string::npos;
    });
    return got;
  }
  std::filesystem::path WriteFile(const std::string& name, std::size_t size) {
    const auto path = data.Path() / name;
    test::WriteText(path, std::string(size, 'U'));
    return path;
  }
};

TEST_F(Session, LostLineStopsTypingAndNothingReachesTheLineThatComesBack) {
  session->TypeText(std::u16string(2880, u'a'));
  TypeUntilSent(600);
  line->CloseFarEnd();

  ASSERT_TRUE(TickUntil([&] { return !session->TransferRunning(); }));
  EXPECT_EQ(events.LastStatus(), "Tippen abgebrochen: Leitung getrennt, 600 von 2880 Zeichen");
  EXPECT_EQ(session->Backlog(), 0U);

  line = std::make_unique<PseudoTerminal>();
  data.LinkPort(kComPort, line->DevicePath());
  ASSERT_TRUE(TickUntil([&] { return session->Line().Opened(); }));
  for (int i = 0; i < 100; ++i) PaceOnce();
  session->Key("!");
  EXPECT_EQ(ReceiveThrough("!"), "!");
}

TEST_F(Session, LostLineStopsAnUploadAndSaysHowFarItGot) {
  session->SendFile(WriteFile("big.bin", 16384));
  ASSERT_TRUE(session->TransferRunning());
  line->CloseFarEnd();

  ASSERT_TRUE(TickUntil([&] { return !session->TransferRunning(); }));
  const std::string status = events.LastStatus();
  EXPECT_EQ(status.rfind("BIG.BIN ..abgebrochen: Leitung getrennt, ", 0), 0U) << status;
  EXPECT_TRUE(status.ends_with(" von 16384 Bytes")) << status;
}

// A line that drops right after it cut an upload short: the port's texts that follow wait
// until the result was read, and the result stays in their reason.
TEST_F(Session, ACutUploadsResultOutlastsThePortsTexts) {
  session->SendFile(WriteFile("big.bin", 16384));
  line->CloseFarEnd();
  ASSERT_TRUE(TickUntil([&] { return !session->TransferRunning(); }));
  const std::string result = events.LastStatus();
  ASSERT_EQ(result.rfind("BIG.BIN ..abgebrochen: Leitung getrennt, ", 0), 0U) << result;
  const auto ended = now;

  line = std::make_unique<PseudoTerminal>();
  data.LinkPort(kComPort, line->DevicePath());
  // The line's thread brings it back on its own; the session's clock stands still meanwhile.
  ASSERT_TRUE(WaitForOpenLine(*session));
  EXPECT_EQ(events.LastStatus(), result);

  now = ended + StatusLine::kAnswerHold;
  session->Tick(now);
  EXPECT_EQ(events.LastStatus(), "COM 1 (9600 Bd) offen");
  EXPECT_NE(events.LastReason().find("Letzte Übertragung: " + result), std::string::npos)
      << events.LastReason();
  // Until the next transfer starts.
  session->TypeText(u"x");
  PaceOnce();
  EXPECT_EQ(events.LastReason().find("Letzte Übertragung"), std::string::npos);
}

// A port's state is no progress: it shows when it changes, also while the view is back, and
// the view's text comes back once it was read.
TEST_F(Session, PortStateShowsWhileTheViewIsBack) {
  std::string rows;
  for (int i = 0; i < 40; ++i) rows += "row " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(line->SendFromTarget(rows));
  ASSERT_TRUE(WaitUntil([&] {
    return session->Grid().With([](const ScreenGrid& grid) { return grid.History().Size(); }) >= 15;
  }));
  session->ScrollView(3);
  ASSERT_EQ(events.LastShown(), "Verlauf: 3 Zeilen zurück");
  now += StatusLine::kAnswerHold;

  line->CloseFarEnd();
  ASSERT_TRUE(TickUntil([&] { return !session->Line().Opened(); }));
  EXPECT_EQ(events.LastShown(), "COM 1 (9600 Bd) getrennt");
  now += StatusLine::kAnswerHold;
  session->Tick(now);
  EXPECT_EQ(events.LastShown(), "Verlauf: 3 Zeilen zurück");
  // Live again, the port's state is what the line shows.
  session->ScrollView(-3);
  EXPECT_EQ(events.LastShown(), "COM 1 (9600 Bd) getrennt");
}

// Which of this process's descriptors stand for `file`, but `except`.
std::vector<int> DescriptorsOf(const std::filesystem::path& file, int except) {
  const int probe = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const auto wanted = FileBehind(probe);
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd != probe && fd != except && wanted && FileBehind(fd) == wanted) found.push_back(fd);
  }
  ::close(probe);
  return found;
}

// A vanished adapter whose descriptor stays open keeps its device name taken: the line's
// thread, the only one that uses the descriptor, lets it go as soon as it meets the loss,
// without waiting for the window.
TEST_F(Session, ALostLineLetsItsDescriptorGoAtOnce) {
  const std::vector<int> fds = DescriptorsOf(line->DevicePath(), line->HeldDevice());
  ASSERT_EQ(fds.size(), 1U);
  const auto lineFile = FileBehind(fds.front());
  while (session->Backlog() == 0) session->Key(std::string(1024, 'k'));
  const int newsBefore = events.lineNews;
  line->CloseFarEnd();
  EXPECT_TRUE(WaitUntil([&] { return FileBehind(fds.front()) != lineFile; }));
  EXPECT_GT(events.lineNews.load(), newsBefore);
  session->TakeLineNews();
  EXPECT_FALSE(session->Line().Opened());
  EXPECT_EQ(session->Backlog(), 0U);
}

// Whatever the user starts on a port that is not open is refused with the reason.
TEST_F(Session, ClosedPortTakesNothing) {
  session->ChangePort(kAbsentPort, 9600);
  ASSERT_FALSE(session->Line().Opened());
  ASSERT_TRUE(TickUntil([&] { return events.LastStatus() == "COM 7 (9600 Bd) kein Zugriff"; }));
  const auto file = WriteFile("a.txt", 300);
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"Tippen geht nicht: COM 7 ist nicht offen", [&] { session->TypeText(u"hello"); }},
      {"Tippen geht nicht: COM 7 ist nicht offen", [&] { session->TypeFile(file); }},
      {"Senden geht nicht: COM 7 ist nicht offen", [&] { session->SendFile(file); }},
      {"Senden geht nicht: COM 7 ist nicht offen", [&] { session->SendPackage(file); }},
      {"Taste verworfen: COM 7 ist nicht offen", [&] { session->Key("x"); }},
      {"Übertragung geht nicht: COM 7 ist nicht offen", [&] { session->XmodemSend(file); }},
      {"Übertragung geht nicht: COM 7 ist nicht offen",
       [&] { session->XmodemReceive(data.Path() / "in.bin"); }},
      {"Übertragung geht nicht: COM 7 ist nicht offen", [&] { session->YmodemSend({file}); }},
      {"Übertragung geht nicht: COM 7 ist nicht offen",
       [&] { session->YmodemReceive(data.Path()); }},
  };
  for (const auto& [reason, action] : actions) {
    SCOPED_TRACE(reason);
    action();
    EXPECT_FALSE(session->TransferRunning());
    EXPECT_EQ(session->Backlog(), 0U);
    EXPECT_EQ(events.LastStatus(), reason);
  }
}

TEST_F(Session, KeysDuringAnUploadAreDroppedAndEscCancelsIt) {
  session->SendFile(WriteFile("k.bin", 16384));
  ASSERT_TRUE(session->TransferRunning());
  session->Key("x");
  session->Key("\r");
  EXPECT_TRUE(session->TransferRunning());
  EXPECT_EQ(events.LastStatus(), "Taste verworfen: Esc bricht die Übertragung ab");

  session->Key("\x1b");
  EXPECT_NE(session->Upload().Phase(), UploadPhase::kWaiting);
  // The cancel ends the receiver's file with a line it must reject, not with the end line.
  const std::string sent = ReceiveThrough("} 0D01\r");
  EXPECT_EQ(sent.find_first_of("x\x1b"), std::string::npos) << sent;
}

TEST_F(Session, EscCancelsTypingInsteadOfReachingTheTarget) {
  session->TypeText(std::u16string(100, u'a'));
  TypeUntilSent(10);
  session->Key("\x1b");
  EXPECT_FALSE(session->TransferRunning());
  session->Key("!");
  EXPECT_EQ(ReceiveThrough("!"), std::string(10, 'a') + "!");
}

// A line that takes nothing keeps bytes queued; none of them may reach another port.
TEST_F(Session, PortChangeDropsWhatWaits) {
  // The target reads nothing, so the line fills up and keys wait in the queue.
  while (session->Backlog() == 0) session->Key(std::string(1024, 'k'));
  auto other = std::make_unique<PseudoTerminal>();
  data.LinkPort(2, other->DevicePath());

  session->ChangePort(2, 9600);

  EXPECT_EQ(session->Backlog(), 0U);
  ASSERT_TRUE(WaitForOpenLine(*session));
  session->Key("!");
  EXPECT_EQ(other->ReceiveAtTarget(1, 5s), "!");
}

TEST_F(Session, PortChangeStopsTheUpload) {
  session->SendFile(WriteFile("w.bin", 65536));
  ASSERT_TRUE(session->TransferRunning());
  auto other = std::make_unique<PseudoTerminal>();
  data.LinkPort(2, other->DevicePath());

  session->ChangePort(2, 9600);
  EXPECT_FALSE(session->TransferRunning());
  EXPECT_EQ(events.LastStatus(), "W.BIN ..abgebrochen: Port gewechselt, 0 von 65536 Bytes");
  ASSERT_TRUE(WaitForOpenLine(*session));
  EXPECT_EQ(events.LastStatus(), "W.BIN ..abgebrochen: Port gewechselt, 0 von 65536 Bytes");
  // The port's report follows once the user has had time to read what was stopped.
  for (const auto end = now + StatusLine::kAnswerHold; now <= end; now += 100ms) {
    session->Tick(now);
    session->PackageTick();
  }
  EXPECT_EQ(events.LastStatus(), "COM 2 (9600 Bd) offen");
  session->Key("!");
  EXPECT_EQ(other->ReceiveAtTarget(1, 5s), "!");
}

// A line that has long taken nothing refuses bytes: typing stops rather than go on without
// the lost byte, and keys are refused with the same words.
TEST_F(Session, BlockedLineStopsTypingAndRefusesKeys) {
  // The line is held off, as by flow control: the kernel's buffers behind it cannot drain
  // and let the queue move on between the fill and the tick.
  ASSERT_EQ(::tcflow(line->HeldDevice(), TCOOFF), 0);
  // Filled until the line's thread can hand the line nothing more: from the tick on, the
  // line takes nothing.
  ASSERT_TRUE(WaitUntil([&] {
    session->Key(std::string(1024, 'k'));
    const std::size_t before = session->Backlog();
    std::this_thread::sleep_for(50ms);
    return before > OutputQueue::kCapacity - 1024 && session->Backlog() == before;
  }));
  session->Tick(now);
  now += OutputQueue::kStallTime;
  session->Tick(now);

  session->TypeText(u"abcdef");
  EXPECT_FALSE(session->TransferRunning());
  EXPECT_EQ(events.LastStatus(), "Tippen abgebrochen: Leitung blockiert, 0 von 6 Zeichen");
  session->Key("x");
  EXPECT_EQ(events.LastStatus(), " ..Leitung blockiert");
}

// An answer to a click stays readable before progress texts replace it.
TEST_F(Session, RefusalStaysReadableWhileTypingGoesOn) {
  session->TypeText(std::u16string(1000, u'a'));
  TypeUntilSent(5);
  ASSERT_TRUE(session->RefusesUpload());
  const std::string refusal = "Erst das Tippen abwarten oder mit Esc abbrechen";
  ASSERT_EQ(events.LastStatus(), refusal);

  const auto clicked = now;
  while (now < clicked + StatusLine::kAnswerHold - 100ms) PaceOnce();
  session->Tick(now);
  EXPECT_EQ(events.LastStatus(), refusal);

  now = clicked + StatusLine::kAnswerHold;
  session->Tick(now);
  EXPECT_EQ(events.LastStatus().rfind("Tippe: ", 0), 0U) << events.LastStatus();
}

TEST_F(Session, NextUserActionEndsTheHold) {
  session->TypeText(std::u16string(1000, u'a'));
  TypeUntilSent(5);
  ASSERT_TRUE(session->RefusesUpload());
  session->Key("x");
  EXPECT_EQ(events.LastStatus().rfind("Tippe: ", 0), 0U) << events.LastStatus();
  EXPECT_NE(events.LastStatus().find("Tasten verworfen"), std::string::npos);
}

// Logging stops first and the log closes last; in between the worker has ended and the port
// is closed, so the settings are stored while nothing runs.
TEST_F(Session, StopsInOrder) {
  const auto logPath = data.Path() / "Logfile.txt";
  ASSERT_TRUE(session->SetLogging(true));
  ASSERT_TRUE(line->SendFromTarget("abc"));
  ASSERT_TRUE(WaitUntil([&] {
    session->Tick(now);
    return std::filesystem::file_size(logPath) == 3;
  }));
  bool stored = false;
  session->Stop([&] {
    stored = true;
    EXPECT_FALSE(session->LoggingOn());
    EXPECT_FALSE(session->Line().Opened());
    EXPECT_FALSE(session->WorkerRunning());
    EXPECT_TRUE(session->LogOpen());
  });
  EXPECT_TRUE(stored);
  EXPECT_FALSE(session->LogOpen());
}

}  // namespace
}  // namespace marlin
