/*
 * Checks that a line's traffic is recorded and captured to a file as it came, first with the
 * capture alone and then in a running session. The capture alone is given chunks with made-up
 * times, and the file's text is compared after closing. In the session tests a tap on a
 * pseudo-terminal's line keeps the bytes of both directions in its record and writes received ones
 * to its capture once a file is open. Bytes arrive there in their own time, so the tests poll for
 * them, and the tap must outlive the session.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "persistence/HexRows.h"
#include "persistence/ReceiveCapture.h"
#include "session/LineTap.h"
#include "session/TerminalSession.h"
#include "terminal/Replay.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Pty.h"
#include "tests/unit/SessionOnPty.h"

namespace marlin {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using test::PseudoTerminal;
using test::ReadText;
using test::TempDataDir;
using test::WaitUntil;
using test::WriteText;

const system_clock::time_point kT0{1797541445123ms};

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Time stamps are in local time, so the zone is set to UTC before a test writes and TZ is removed
// again afterwards.
class Capture : public ::testing::Test {
 protected:
  Capture() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~Capture() override {
    ::unsetenv("TZ");
    ::tzset();
  }
  TempDataDir dir;
  // Initialised from dir, so it has to be declared after it.
  std::filesystem::path path = dir.Path() / kCaptureFileName;
  ReceiveCapture capture;
};

TEST_F(Capture, OneLinePerReceivedLineWithTheTimeItsFirstByteCame) {
  // Opening must append: this line has to be still there at the end.
  WriteText(path, "earlier\n");
  capture.Open(path, CaptureForm::kLines);
  // The line end is split here: this \r and the \n that opens the next chunk count as one end.
  capture.Write(Bytes("ab\r"), kT0);
  // The length is given because the NUL would otherwise end the literal. The NUL itself is dropped
  // from the line, which comes out as "cde" with the time of its "c".
  capture.Write(Bytes(std::string("\ncd\0", 4)), kT0 + 1ms);
  capture.Write(Bytes("e\r\n\r\nf"), kT0 + 2ms);
  // A \r with no \n after it ends no line: f and g come out as "fg", stamped with the time of f, 2
  // ms after kT0.
  capture.Write(Bytes("\r"), kT0 + 3ms);
  capture.Write(Bytes("g\n"), kT0 + 4ms);
  capture.Close();
  const std::string expected =
      "earlier\n"
      "2026-12-17 21:04:05.123 ab\n"
      "2026-12-17 21:04:05.124 cde\n"
      "2026-12-17 21:04:05.125 \n"
      "2026-12-17 21:04:05.125 fg\n";
  EXPECT_EQ(ReadText(path), expected);
  // Only what this capture wrote is counted, so the 8 bytes of "earlier\n" are taken off.
  EXPECT_EQ(capture.Written(), expected.size() - 8);
}

TEST_F(Capture, HexRowsWithTheirChunksTime) {
  capture.Open(path, CaptureForm::kHex);
  capture.Write(Bytes("0123456789ABCDEFxy"), kT0);
  // Starts a row of its own at offset 18, hex 12, though the row before holds only two bytes.
  capture.Write(Bytes("\x1B[H"), kT0 + 1s);
  capture.Close();
  EXPECT_EQ(ReadText(path),
            "2026-12-17 21:04:05.123 00000000  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  "
            "0123456789ABCDEF\n"
            "2026-12-17 21:04:05.123 00000010  78 79                                            "
            "xy              \n"
            "2026-12-17 21:04:06.123 00000012  1B 5B 48                                         "
            ".[H             \n");
}

TEST_F(Capture, AFailedWriteClosesTheFileAndIsReportedOnce) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  capture.Open("/dev/full", CaptureForm::kLines);
  const std::string line(1 << 16, 'x');
  capture.Write(Bytes(line), kT0);
  // The failure may show in the write or only when buffered bytes are flushed, so the state is
  // checked after both.
  capture.Flush();
  EXPECT_FALSE(capture.IsOpen());
  const std::optional<std::string> failure = capture.TakeFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("Fehler beim Schreiben des Mitschnitts"), std::string::npos) << *failure;
  EXPECT_EQ(capture.TakeFailure(), std::nullopt);
}

// A session on a pseudo-terminal with the tap on its line.
class TappedSession : public test::SessionOnPty {
 protected:
  TappedSession() {
    // Switched on before the start, so that the first bytes are recorded too.
    tap.SetRecording(true);
    Start(&tap);
  }
  // The session goes before the tap it writes to.
  ~TappedSession() override { session.reset(); }

  // What the record holds in one direction, in order.
  std::string Recorded(LineDirection direction) {
    // The string is built inside the callback and returned by value, so the caller keeps no
    // reference to a record that the line goes on changing.
    return tap.Read([&](const LineRecord& record) {
      std::string out;
      for (const LineChunk& chunk : record.Chunks()) {
        if (chunk.direction != direction) continue;
        for (std::uint64_t i = 0; i < chunk.length; ++i) {
          out.push_back(static_cast<char>(record.ByteAt(chunk.offset + i)));
        }
      }
      return out;
    });
  }

  // As a member of the derived class it would be destroyed before the base's session, hence the
  // reset in the destructor.
  LineTap tap;
};

TEST_F(TappedSession, ReceivedAndSentBytesAppearExactlyAndTheScreenIsUnchanged) {
  const std::string stream = ReadText(std::filesystem::path(MARLIN_TEST_DATA_DIR) / "banner.in");
  ASSERT_TRUE(line->SendFromTarget(stream));
  ASSERT_TRUE(
      WaitUntil([&] { return Recorded(LineDirection::kReceived).size() >= stream.size(); }));
  EXPECT_EQ(Recorded(LineDirection::kReceived), stream);
  // The screen to compare with: the same bytes replayed into a grid with no session or tap. The
  // session's own grid may lag behind the record, so it is polled.
  ScreenGrid alone;
  Replay(alone, Bytes(stream));
  ASSERT_TRUE(WaitUntil([&] {
    return session->Grid().With(
        [&](const ScreenGrid& grid) { return FormatScreen(grid) == FormatScreen(alone); });
  }));

  session->Key("\x11\x04");
  session->Key("x");
  // Checked without a wait: a key must be in the record when Key() returns.
  EXPECT_EQ(Recorded(LineDirection::kSent), "\x11\x04x");
  EXPECT_EQ(line->ReceiveAtTarget(3), "\x11\x04x");
}

TEST_F(TappedSession, AnUploadsBytesAreRecordedAsTheTargetGetsThem) {
  const auto file = data.Path() / "up.bin";
  WriteText(file, std::string(300, 'U'));
  session->SendFile(file);
  std::string atTarget;
  // The target answers every line with the receiver's request for the next block, and the
  // end line with the end of the file.
  ASSERT_TRUE(TickUntil([&] {
    // The short wait lets the session's ticks go on; an answer is sent only when a read brings a
    // \r.
    const std::string got = line->ReceiveAtTarget(4096, 1ms);
    atTarget += got;
    const char* answer = got.find(" ZZZ ") != std::string::npos ? "Ende des Files\r" : "..Q\r";
    if (got.find('\r') != std::string::npos && !line->SendFromTarget(answer)) return true;
    return !session->TransferRunning();
  }));
  // Collects bytes still on their way when the transfer ended; without them the comparison with
  // the record could fall short.
  atTarget += line->ReceiveAtTarget(4096, 100ms);
  EXPECT_EQ(Recorded(LineDirection::kSent), atTarget);
  EXPECT_NE(Recorded(LineDirection::kReceived).find("..Q\r"), std::string::npos);
}

TEST_F(TappedSession, TheCaptureGoesOnAcrossALostLine) {
  const auto path = data.Path() / kCaptureFileName;
  tap.Capture().Open(path, CaptureForm::kLines);
  ASSERT_TRUE(line->SendFromTarget("one\r\n"));
  // The stamp alone is 24 characters, so more than that means bytes of the line itself were
  // written before it is cut.
  ASSERT_TRUE(WaitUntil([&] { return tap.Capture().Written() > 24; }));
  line->CloseFarEnd();
  ASSERT_TRUE(
      TickUntil([&] { return !session->Line().Opened() || session->Line().Status().lost; }));
  // A new pseudo-terminal linked to the same port number plays the device that comes back; the
  // ticks below let the session reopen it.
  line = std::make_unique<PseudoTerminal>();
  data.LinkPort(kComPort, line->DevicePath());
  ASSERT_TRUE(
      TickUntil([&] { return session->Line().Opened() && !session->Line().Status().lost; }));
  ASSERT_TRUE(line->SendFromTarget("two\r\n"));
  ASSERT_TRUE(WaitUntil([&] {
    // Flushed at each look, as the file is read while the capture still has it open.
    tap.Capture().Flush();
    return ReadText(path).ends_with("two\n");
  }));
  const std::string text = ReadText(path);
  // Two lines of 24 + 4 characters, 56 in all: the loss itself must leave nothing in the file.
  ASSERT_EQ(text.size(), 2 * (kTimeStampChars + 4)) << text;
  EXPECT_EQ(text.substr(kTimeStampChars, 4), "one\n");
  EXPECT_EQ(text.substr(2 * kTimeStampChars + 4), "two\n");
  // Times rise.
  EXPECT_LE(text.substr(0, kTimeStampChars), text.substr(kTimeStampChars + 4, kTimeStampChars));
}

}  // namespace
}  // namespace marlin
