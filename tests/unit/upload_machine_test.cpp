// The upload as a state machine: reply sequences, time-outs and a blocked line, each with
// the lines that went out and the status the user is left with.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/RecordingUploadSink.h"
#include "transfer/Upload.h"

namespace marlin {
namespace {

using test::RecordingUploadSink;
using test::Tick;
using namespace std::chrono_literals;

// The line that ends a cut-short file: a block frame whose checksum cannot be right.
const std::string kCancelLine = "   {1A" + [] {
  std::string pairs;
  for (int i = 1; i < kBlockBytes; ++i) pairs += ",1A";
  return pairs;
}() + "} 0D01";

// What went out, one word per line: "cmd", "B" for a block line, "x" for the line that
// cuts a file short, "end".
std::string Lines(const std::string& sent) {
  std::string words;
  std::size_t at = 0;
  while (at < sent.size()) {
    const std::size_t cr = sent.find('\r', at);
    const std::string line = sent.substr(at, cr - at);
    if (!words.empty()) words += ' ';
    words += line.starts_with("A:HEXIN  ") ? "cmd"
             : line == " ZZZ "             ? "end"
             : line == kCancelLine         ? "x"
             : line.size() == 393          ? "B"
                                           : "?";
    at = cr + 1;
  }
  return words;
}

class UploadMachineTest : public ::testing::Test {
 protected:
  void Start(std::size_t size) {
    const std::vector<std::uint8_t> data(size, 0x41);
    upload.LoadBytes("f.bin", data);
    upload.SendLoaded();
  }

  // Runs a script, one step per character:
  //   t  a display tick            Q E Z  a reply (its line ends), then a tick
  //                                q e z  the same reply without a tick
  //   w  the receiver's time for a block runs out, then a tick
  //   W  the receiver's time to store a file runs out, then a tick
  //   b  the line stays busy       i  the line has taken everything
  //   r  the line takes nothing    L  the output queue reports a blocked line
  //   C  Cancel
  void Run(std::string_view script) {
    for (const char step : script) {
      switch (step) {
        case 't':
          Tick(upload, sink);
          break;
        case 'Q':
        case 'E':
        case 'Z':
          Reply(static_cast<char>(step - 'A' + 'a'));
          Tick(upload, sink);
          break;
        case 'q':
        case 'e':
        case 'z':
          Reply(step);
          break;
        case 'w':
          sink.now += ReplyTimeout(sink.baud);
          Tick(upload, sink);
          break;
        case 'W':
          sink.now += kStoreTimeout;
          Tick(upload, sink);
          break;
        case 'b':
          sink.lineBusy = true;
          break;
        case 'i':
          sink.lineBusy = false;
          break;
        case 'r':
          sink.lineRefuses = true;
          break;
        case 'L':
          upload.LineBlocked();
          break;
        case 'C':
          upload.Cancel();
          break;
        default:
          FAIL() << "unknown step " << step;
      }
    }
  }

  void Reply(char kind) {
    test::Answer(replies, kind == 'q'   ? "Block 1 ok ..Q"
                          : kind == 'z' ? "Ende des Empfangs: F.BIN, 384 Bytes"
                                        : errorLine);
  }

  // A fresh upload state, window and line for the next case.
  void Reset() {
    sink = RecordingUploadSink();
    replies.Clear();
    state.emplace(sink, replies);
  }

  std::string errorLine = "  ERR: Block 1 abgelehnt ";
  ReplyWatcher replies;
  RecordingUploadSink sink;
  std::optional<UploadState> state{std::in_place, sink, replies};
  UploadState& upload = *state;
};

TEST_F(UploadMachineTest, ReplySequencesAndTimeOuts) {
  const std::string rejected = "F.BIN ..abgebrochen: ERR: Block 1 abgelehnt";
  const std::string endTooEarly = "F.BIN ..abgebrochen: Ende des Empfangs: F.BIN, 384 Bytes";
  const std::string cut = "F.BIN ..abgebrochen, 128 von 300 Bytes gesendet";
  const struct {
    const char* what;
    std::size_t size;
    const char* script;
    const char* lines;
    std::string status;
    UploadPhase phase;
  } cases[] = {
      {"every block taken", 300, "ttQQQZ", "cmd B B B end", "F.BIN ..fertig", UploadPhase::kDone},
      {"first block waits out the command pause", 300, "t", "cmd", "F.BIN = 3 Blocks",
       UploadPhase::kStarting},
      {"an answer in the command pause releases no extra block", 300, "Qttt", "cmd B",
       "F.BIN noch 2 Blocks", UploadPhase::kWaiting},
      {"1-block file rejected", 100, "ttE", "cmd B", rejected, UploadPhase::kFailed},
      {"last block rejected", 300, "ttQQE", "cmd B B B", rejected, UploadPhase::kFailed},
      {"end rejected", 100, "ttQE", "cmd B end", rejected, UploadPhase::kFailed},
      {"command line rejected: no block follows", 300, "Ettt", "cmd", rejected,
       UploadPhase::kFailed},
      {"command line rejected after the pause", 300, "tE", "cmd", rejected, UploadPhase::kFailed},
      {"storing waits for the report", 100, "ttQtt", "cmd B end", "F.BIN ..wird gespeichert",
       UploadPhase::kEnding},
      {"storing outlasts a block's answer time", 100, "ttQw", "cmd B end",
       "F.BIN ..wird gespeichert", UploadPhase::kEnding},
      {"the end reported before the last block", 300, "ttZt", "cmd B", endTooEarly,
       UploadPhase::kFailed},
      {"the end reported after block 2 of 3", 300, "ttQZ", "cmd B B", endTooEarly,
       UploadPhase::kFailed},
      {"two answers at once release one block", 300, "ttqQt", "cmd B B", "F.BIN noch 1 Blocks",
       UploadPhase::kWaiting},
      {"a late second answer does not hide the end", 300, "ttQQQzqt", "cmd B B B end",
       "F.BIN ..fertig", UploadPhase::kDone},
      {"a second answer after the end changes nothing", 100, "ttQZQt", "cmd B end",
       "F.BIN ..fertig", UploadPhase::kDone},
      {"no answer to a block", 300, "ttQw", "cmd B B", "F.BIN ..keine Antwort",
       UploadPhase::kFailed},
      {"no report of the end", 100, "ttQW", "cmd B end", "F.BIN ..keine Antwort",
       UploadPhase::kFailed},
      {"a report after the store time-out still finishes", 100, "ttQWZ", "cmd B end",
       "F.BIN ..fertig", UploadPhase::kDone},
      {"the receiver's time starts when the line has taken the block", 300, "ttbwwit", "cmd B",
       "F.BIN noch 2 Blocks", UploadPhase::kWaiting},
      {"and runs out from there", 300, "ttbwwiw", "cmd B", "F.BIN ..keine Antwort",
       UploadPhase::kFailed},
      {"a busy line holds the first block back", 300, "btttttitt", "cmd B", "F.BIN noch 2 Blocks",
       UploadPhase::kWaiting},
      {"blocked line", 300, "ttQL", "cmd B B", "F.BIN ..Leitung blockiert", UploadPhase::kFailed},
      {"line refuses a block", 300, "trt", "cmd", "F.BIN ..Leitung blockiert",
       UploadPhase::kFailed},
      {"cancelled: no end line, the receiver rejects the cut file", 300, "ttCE", "cmd B x", cut,
       UploadPhase::kFailed},
      {"cancelled: the answer to the last block is not the end of it", 300, "ttCQt", "cmd B x", cut,
       UploadPhase::kAborting},
      {"cancelled: then the receiver's error ends it", 300, "ttCQE", "cmd B x", cut,
       UploadPhase::kFailed},
      {"cancelled: no answer ends it too", 300, "ttCw", "cmd B x", cut, UploadPhase::kFailed},
      {"cancelled in the command pause", 300, "tCE", "cmd x",
       "F.BIN ..abgebrochen, 0 von 300 Bytes gesendet", UploadPhase::kFailed},
      {"cancelled, yet the receiver stored the file", 300, "ttCZ", "cmd B x", endTooEarly,
       UploadPhase::kFailed},
      {"cancel after the end does nothing", 100, "ttQZC", "cmd B end", "F.BIN ..fertig",
       UploadPhase::kDone},
      {"cancel while storing does nothing", 100, "ttQCZ", "cmd B end", "F.BIN ..fertig",
       UploadPhase::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Start(c.size);
    Run(c.script);
    EXPECT_EQ(Lines(sink.sent), c.lines);
    EXPECT_EQ(sink.statuses.back(), c.status);
    EXPECT_EQ(upload.Phase(), c.phase);
  }
}

// A line held off by its hardware handshake says so: the far end, or a cable without the
// handshake lines, keeps it.
TEST_F(UploadMachineTest, ABlockedLineNamesTheHandshakeThatHoldsIt) {
  const struct {
    FlowControl flow;
    const char* script;
    const char* status;
  } cases[] = {
      {FlowControl::kRtsCts, "ttQL", "F.BIN ..Leitung blockiert (RTS/CTS)"},
      {FlowControl::kRtsCts, "trt", "F.BIN ..Leitung blockiert (RTS/CTS)"},
      {FlowControl::kXonXoff, "ttQL", "F.BIN ..Leitung blockiert"},
      {FlowControl::kNone, "trt", "F.BIN ..Leitung blockiert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Reset();
    sink.flow = c.flow;
    Start(300);
    Run(c.script);
    EXPECT_EQ(sink.statuses.back(), c.status);
    EXPECT_EQ(upload.Phase(), UploadPhase::kFailed);
  }
}

TEST_F(UploadMachineTest, ReplyTimeFollowsTheLineRate) {
  const struct {
    std::int32_t baud;
    std::chrono::milliseconds timeout;
  } cases[] = {{115200, 5037ms}, {9600, 5451ms}, {2400, 6805ms}, {300, 19446ms}, {0, 5000ms}};
  for (const auto& c : cases) EXPECT_EQ(ReplyTimeout(c.baud), c.timeout) << c.baud;
}

TEST_F(UploadMachineTest, LongReceiverLineIsCutToFitTheStatus) {
  errorLine = "ERR: " + std::string(200, 'x');
  Start(100);
  Run("ttE");
  const std::string& status = sink.statuses.back();
  EXPECT_EQ(status.size(), 60u);
  EXPECT_TRUE(status.starts_with("F.BIN ..abgebrochen: ERR: xxx")) << status;
}

// A new file while one runs: asked first, ended with its end line on yes, and the new one
// starts once the receiver has reported that end. Nothing to send asks nothing.
TEST_F(UploadMachineTest, NewFileWhileOneRuns) {
  const struct {
    const char* what;
    std::size_t size;  // of the new file; above the buffer for one too large
    bool yes;
    int questions;
    const char* lines;  // after the old upload's first block
    std::string status;
  } cases[] = {
      {"yes", 100, true, 1, "x cmd B end", "NEW.BIN ..fertig"},
      {"no", 100, false, 1, "B B end", "F.BIN ..fertig"},
      {"empty", 0, true, 0, "B B end", "F.BIN ..fertig"},
      {"too large", kTransferBufferSize + 1, true, 0, "B B end", "F.BIN ..fertig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Start(300);
    Run("tt");
    sink.sent.clear();
    sink.answer = c.yes;
    upload.LoadBytes("new.bin", std::vector<std::uint8_t>(c.size, 0x42));
    upload.SendLoaded();
    EXPECT_EQ(sink.questions, c.questions);
    test::AnswerEveryBlock(upload, replies, sink);
    EXPECT_EQ(Lines(sink.sent), c.lines);
    EXPECT_EQ(sink.statuses.back(), c.status);
  }
}

// The user chose a new file while the old one waited for the receiver's report of its end;
// the new file goes ahead once the old one has ended, with the report or without it.
TEST_F(UploadMachineTest, NewFileWaitsForTheEndOfTheOldOneHoweverItEnds) {
  const struct {
    const char* end;  // what happens to the old file's end
    std::string oldStatus;
  } cases[] = {{"Z", "F.BIN ..fertig"}, {"W", "F.BIN ..keine Antwort"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    Reset();
    Start(100);
    Run("ttQ");
    ASSERT_EQ(upload.Phase(), UploadPhase::kEnding);
    sink.sent.clear();
    sink.answer = true;
    upload.LoadBytes("new.bin", std::vector<std::uint8_t>(10, 0x42));
    upload.SendLoaded();
    EXPECT_EQ(sink.questions, 1);
    Run("t");
    EXPECT_EQ(Lines(sink.sent), "");
    Run(c.end);
    EXPECT_NE(std::find(sink.statuses.begin(), sink.statuses.end(), c.oldStatus),
              sink.statuses.end());
    test::AnswerEveryBlock(upload, replies, sink);
    EXPECT_EQ(Lines(sink.sent), "cmd B end");
    EXPECT_EQ(sink.statuses.back(), "NEW.BIN ..fertig");
  }
}

}  // namespace
}  // namespace marlin
