/*
 * Drives the simulated target from outside: most tests feed a Monitor the bytes a terminal would
 * type and compare the text it answers, with no device in between. Shared helpers build upload
 * lines, pad data to whole blocks and turn screen output into rows of text, while every store
 * lives in a temporary directory. The upload tests send a command line, block lines and an end
 * line in that order, then look at what the store holds. Further tests cover the pacing, the
 * options and the port link on their own. When the build defines the program's path, a last
 * fixture starts the real process and talks to it through its link.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Pty.h"
#include "tools/target-sim/HexReceiver.h"
#include "tools/target-sim/Monitor.h"
#include "tools/target-sim/Options.h"
#include "tools/target-sim/Pacer.h"
#include "tools/target-sim/Pty.h"
#include "tools/target-sim/Screens.h"

namespace marlin::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using TempDir = test::TempDataDir;

// A missing directory counts as empty, so a test for "nothing stored" passes whether or not the
// store was ever created. The order of the entries is unspecified.
std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
  }
  return entries;
}

using test::ReadText;

// The block line exactly as the terminal types it, without the CR.
std::string BlockLine(const std::string& data) {
  // For 128 bytes the line has 393 characters: 4 up to the brace, 383 for the pairs and the 127
  // commas between them, then "} " and four checksum digits. Tests below that alter single
  // characters depend on these positions.
  std::string line = "   {";
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    // Without the cast a byte such as 0xE4 would be negative where char is signed, which would
    // spoil both its two digits and the sum.
    const auto b = static_cast<unsigned char>(data[i]);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
    if (i + 1 < kBlockBytes) line += ',';
    sum += b;
  }
  // Four digits are enough: 128 bytes of 0xFF add up to 32640, which is 7F80.
  char checksum[5];
  std::snprintf(checksum, sizeof checksum, "%04X", sum);
  return line + "} " + checksum;
}

// The file padded to whole blocks with 0x1A, as the sender pads it.
std::string Padded(std::string data) {
  // Rounds up to the next multiple: 200 bytes become (200 + 127) / 128 * 128 = 256. A size that is
  // already a multiple, zero included, stays as it is.
  data.resize((data.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, '\x1a');
  return data;
}

// The grid belongs to the caller, so a test can read cell colours and styles from it after
// checking the text.
std::string ScreenOf(const std::string& bytes, ScreenGrid& grid) {
  Replay(grid, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return FormatScreen(grid);
}

std::string Row(const std::string& screen, int row) {
  // One separator character follows the columns of a row, so row 4 starts at 4 * (kColumns + 1).
  constexpr std::size_t kLine = ScreenGrid::kColumns + 1;
  return screen.substr(static_cast<std::size_t>(row) * kLine, ScreenGrid::kColumns);
}

TEST(TargetSimMonitor, EchoesPrintableBytesAndBackspaceButNotControlBytes) {
  TempDir dir;
  Monitor monitor(dir.Path());
  monitor.Start();
  // 0xE4 lies outside ASCII but still counts as printable.
  EXPECT_EQ(monitor.Feed("he\xe4"), "he\xe4");
  // The line holds three characters here, so there is one to take back and the backspace is
  // echoed.
  EXPECT_EQ(monitor.Feed("\x08"), "\x08");
  // Navigation keys arrive as control bytes; the monitor neither echoes nor keeps them.
  EXPECT_EQ(monitor.Feed("\x11\x04\x05\x0a"), "");
  // The CR ends the pending line, which leaves an empty one for the next check. Just the echo is
  // compared, not the command's answer after it.
  EXPECT_EQ(monitor.Feed("lp\r").substr(0, 4), "lp\r\n");
  // Backspace on an empty line would eat the prompt on the terminal's screen.
  EXPECT_EQ(monitor.Feed("\x08"), "");
}

TEST(TargetSimMonitor, RunsCommandsInAnyCaseAndAnswersWithCrLfLines) {
  TempDir dir;
  Monitor monitor(dir.Path());
  monitor.Start();
  const std::string help = monitor.Feed("HeLp\r");
  EXPECT_NE(help.find("\r\n  HEXIN name "), std::string::npos) << help;
  EXPECT_TRUE(help.ends_with("\r\nA>")) << help;
  // An empty command is no error: it yields a line end and a fresh prompt.
  EXPECT_EQ(monitor.Feed("\r"), "\r\nA>");
  // The echo keeps the blanks as typed, while the message names the bare command word without its
  // argument.
  EXPECT_EQ(monitor.Feed("  nope  x\r"),
            "  nope  x\r\nUnknown command nope, HELP lists the commands\r\nA>");
  EXPECT_TRUE(monitor.Feed("cls\r").starts_with("cls\r\n" + Banner()));
}

TEST(TargetSimMonitor, FloodSendsTheRequestedNumberOfLines) {
  TempDir dir;
  Monitor monitor(dir.Path());
  const auto count = [](const std::string& out) {
    std::size_t n = 0;
    // The search text begins with a line end, so the echo of the command at the very start of the
    // output is not counted as a flood line.
    for (auto at = out.find("\r\nFLOOD 0"); at != std::string::npos;
         at = out.find("\r\nFLOOD 0", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(monitor.Feed("FLOOD 7\r")), 7u);
  // Without a number the command falls back to its default count.
  EXPECT_EQ(count(monitor.Feed("flood\r")), static_cast<std::size_t>(kDefaultFloodLines));
  // Zero, a word, a number above the range and digits with a trailing letter must all give the
  // usage text instead of a flood.
  for (const char* bad : {"FLOOD 0\r", "FLOOD x\r", "FLOOD 100001\r", "FLOOD 5x\r"}) {
    EXPECT_NE(monitor.Feed(bad).find("Usage: FLOOD"), std::string::npos) << bad;
  }
}

TEST(TargetSimMonitor, EnterEchoesTypedLinesAndStoresThemAtTheDotLine) {
  TempDir dir;
  const fs::path store = dir.Path() / "store";
  Monitor monitor(store);
  monitor.Start();
  EXPECT_TRUE(monitor.Feed("ENTER list.bas\r").ends_with(".\r\n")) << "no prompt while entering";
  EXPECT_EQ(monitor.Feed("10 PRINT \"\xe4\"\r"), "10 PRINT \"\xe4\"\r\n");
  // The first CR ends an empty line. It is kept as a line of the text and shows up as the blank
  // line in the stored file.
  EXPECT_EQ(monitor.Feed("\r20 END\r"), "\r\n20 END\r\n");
  EXPECT_TRUE(Entries(store).empty()) << "nothing stored before the end";
  EXPECT_EQ(monitor.Feed(".\r"), ".\r\nENTER stored list.bas\r\nA>");
  // Typed lines end in CR but are stored with a bare LF, and the closing dot is not part of the
  // file.
  EXPECT_EQ(ReadText(store / "list.bas"), "10 PRINT \"\xe4\"\n\n20 END\n");
  EXPECT_NE(monitor.Feed("ENTER ../x\r").find("ENTER abgelehnt"), std::string::npos);
}

TEST(TargetSimMonitor, BannerAndDemoDrawWithTheTerminalsEscapeSet) {
  TempDir dir;
  Monitor monitor(dir.Path());
  ScreenGrid grid;
  std::string screen = ScreenOf(monitor.Start(), grid);
  EXPECT_TRUE(Row(screen, 0).starts_with(" Marlin Z80 target (simulated)")) << screen;
  EXPECT_TRUE(Row(screen, 4).starts_with("A> ")) << screen;
  // The cursor is given as column, then row: the two characters of the prompt on row 4 leave it at
  // column 2.
  EXPECT_NE(screen.find("cursor 2 4"), std::string::npos) << screen;
  // Cell also takes the column first. Column 1 of row 0 is the "M", since the title starts with a
  // blank.
  EXPECT_EQ(grid.Cell(1, 0).Style, kStyleBold);

  screen = ScreenOf(monitor.Feed("DEMO\r"), grid);
  // These are rows 9 to 14 after the line insertions. The three blanks added in the comparison
  // make sure that no longer text is left behind a shorter one.
  const std::vector<std::string> rows = {"  row A", "  inserted by ESC E",   "  row C",
                                         "  row D", "  inserted by ESC [ L", "  row F"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(Row(screen, 9 + static_cast<int>(i)).starts_with(rows[i] + "   ")) << screen;
  }
  // The text names its own position, so cursor addressing that is off by one row or column fails
  // here.
  EXPECT_EQ(Row(screen, 18).substr(40, 20), "<- row 18, column 40");
  EXPECT_EQ(Row(screen, 19).substr(10, 20), "row 19, column 10 ->");
  EXPECT_EQ(Row(screen, 20).find('X'), std::string::npos) << screen;
  EXPECT_EQ(Row(screen, 21).find('X'), std::string::npos) << screen;
  EXPECT_TRUE(Row(screen, 23).starts_with("A> ")) << screen;
  // Every colour code shows its number in its own colour: " 31 " at 11 + 4 * i.
  const std::vector<Colour> text = {0x000000, 0x0000FF, 0xC0DCC0, 0x00FFFF,
                                    0xFF0000, 0x800080, 0x00FF00, 0xC0C0C0};
  // The two tables differ in their last entry, 0xC0C0C0 for text and 0xFFFFFF for background, so
  // one cannot stand in for the other.
  const std::vector<Colour> back = {0x000000, 0x0000FF, 0xC0DCC0, 0x00FFFF,
                                    0xFF0000, 0x800080, 0x00FF00, 0xFFFFFF};
  // Column 12 + 4 * i is the first digit of each number, one past the blank at 11 + 4 * i. Row 2
  // shows the text colours and row 3 the backgrounds.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(grid.Cell(12 + 4 * i, 2).Fg, text[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(grid.Cell(12 + 4 * i, 3).Bg, back[static_cast<std::size_t>(i)]) << i;
  }
}

// Holds one monitor for a whole test, so successive calls to Send continue the same session and a
// test can see whether a failed upload left the monitor usable.
class TargetSimReceiver : public ::testing::Test {
 protected:
  fs::path Store() const { return dir_.Path() / "store"; }

  // Sends the lines as the terminal types them, each ended by CR, and returns the answer.
  std::string Send(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += monitor_.Feed(line + "\r");
    return out;
  }

  // Must stay declared before monitor_: members are initialised in this order, and Store() already
  // reads dir_ while the monitor is being built. At the end the monitor also goes first, while its
  // directory still exists.
  TempDir dir_;
  Monitor monitor_{Store()};
};

TEST_F(TargetSimReceiver, StoresAGoodUploadByteExactWithItsPadding) {
  std::string data(200, '\0');
  // Gives the bytes 0 to 199, so control bytes and values above 0x7F both pass through the upload.
  std::iota(data.begin(), data.end(), '\x00');
  // 200 bytes fill two blocks, the second with 56 bytes of padding. The receiver cannot tell
  // padding from data, so it reports and stores 256 bytes.
  const std::string padded = Padded(data);
  const std::string out = Send({"A:HEXIN  PROG.COM", BlockLine(padded.substr(0, 128)),
                                BlockLine(padded.substr(128)), std::string(kEndLine)});
  // The command line is echoed; the receiver's lines are not.
  EXPECT_EQ(out,
            "A:HEXIN  PROG.COM\r\nHEXIN empfaengt PROG.COM\r\n"
            "Block 1 ok ..Q\r\nBlock 2 ok ..Q\r\n"
            "Ende des Empfangs: PROG.COM, 256 Bytes\r\nA>");
  EXPECT_EQ(ReadText(Store() / "PROG.COM"), padded);
  // Comparing the whole listing also shows that no temporary file remains beside the result.
  EXPECT_EQ(Entries(Store()), std::vector<fs::path>{Store() / "PROG.COM"});
}

// The receiver's faults, each on a three-block file: what it answers to the lines the sender
// types up to the fault, whether it then still takes input, and what it keeps.
TEST(TargetSimFaults, RejectSilenceStallAndSlowStore) {
  // 300 bytes pad to 384, which makes exactly three blocks.
  const std::string data = Padded(std::string(300, 'x'));
  const std::vector<std::string> lines = {"A:HEXIN  F.BIN", BlockLine(data.substr(0, 128)),
                                          BlockLine(data.substr(128, 128)),
                                          BlockLine(data.substr(256)), std::string(kEndLine)};
  const std::string start = "A:HEXIN  F.BIN\r\nHEXIN empfaengt F.BIN\r\n";
  const std::string ok12 = "Block 1 ok ..Q\r\nBlock 2 ok ..Q\r\n";
  const std::string stored = "Ende des Empfangs: F.BIN, 384 Bytes\r\nA>";
  const std::string help = "HELP\r\n" + HelpText() + "A>";
  // One row for each fault. The fields follow the course of the test: what is typed, what comes
  // back, how a later command is answered, what a delayed store still owes and what remains on
  // disk.
  const struct {
    const char* what;
    ReceiverFaults faults;
    std::size_t typed;  // lines the sender types
    std::string answer;
    std::string afterwards;  // the answer to a command typed next
    std::string held;        // the answer a slow store gives when it is done
    bool kept;
    bool lineStopped;
  } cases[] = {
      {"reject the first block",
       {.rejectBlock = 1},
       2,
       start + "ERR: Block 1 abgelehnt\r\nA>",
       help,
       "",
       false,
       false},
      {"reject the last block",
       {.rejectBlock = 3},
       4,
       start + ok12 + "ERR: Block 3 abgelehnt\r\nA>",
       help,
       "",
       false,
       false},
      {"silent after block 2", {.silentAfter = 2}, 5, start + ok12, "", "", false, false},
      {"stall after block 2", {.stallAfter = 2}, 5, start + ok12, "", "", false, true},
      {"slow store",
       {.storeDelayMs = 500},
       5,
       start + ok12 + "Block 3 ok ..Q\r\n",
       "",
       stored,
       true,
       false},
      {"disk full",
       {.diskFull = true},
       1,
       "A:HEXIN  F.BIN\r\nERR: Diskette voll\r\nA>",
       help,
       "",
       false,
       false},
      {"answers twice",
       {.answerTwiceMs = 120},
       5,
       start + ok12 + "Block 3 ok ..Q\r\n" + stored,
       help,
       "",
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      // The inner scope destroys the monitor before the file is looked for, so the check sees what
      // is left once the session is over.
      Monitor monitor(dir.Path(), c.faults);
      std::string out;
      for (std::size_t i = 0; i < c.typed; ++i) out += monitor.Feed(lines[i] + "\r");
      EXPECT_EQ(out, c.answer);
      EXPECT_EQ(monitor.LineStopped(), c.lineStopped);
      // Just the slow store has a held answer, so a non-empty text doubles as the expectation that
      // storing is still going on.
      EXPECT_EQ(monitor.Storing(), !c.held.empty());
      // Has to come before FinishStoring, because a command typed during a slow store must get no
      // answer. After a rejection the prompt is back and HELP works, while a silent or stopped
      // line stays mute.
      EXPECT_EQ(monitor.Feed("HELP\r"), c.afterwards);
      // Ends the wait without real time passing. Where nothing is being stored the result is
      // empty.
      EXPECT_EQ(monitor.FinishStoring(), c.held);
      // Each block's answer once more, for the caller to send after the delay.
      const std::vector<std::string> repeats = monitor.TakeRepeats();
      // Three accepted blocks give three repeats. The closing message is not among them, as the
      // last one is still block 3.
      EXPECT_EQ(repeats.size(), c.faults.answerTwiceMs > 0 ? 3u : 0u);
      if (!repeats.empty()) {
        EXPECT_EQ(repeats.back(), "Block 3 ok ..Q\r\n");
      }
    }
    EXPECT_EQ(fs::exists(dir.Path() / "F.BIN"), c.kept);
  }
}

TEST_F(TargetSimReceiver, RefusesABadLineWithErrAndKeepsNothing) {
  const std::string good = BlockLine(std::string(128, '\x1a'));
  // 128 * 0x1A = 0x0D00, the sum that the checksum cases below start from.
  ASSERT_TRUE(good.ends_with("} 0D00"));
  std::string lowerCase = BlockLine(std::string(128, '\xab'));
  // Index 4 is the first digit of the data. Its value stays the same in lower case, so the
  // checksum still fits and the digit's form alone is wrong.
  lowerCase[4] = 'a';
  // The edits rely on fixed positions: 4 and 5 hold the first pair, 6 the first comma and 388 the
  // blank before the checksum. Turning 1A into 1B raises the sum by one while the line still says
  // 0D00, so the form passes and the checksum fails.
  const struct {
    const char* what;
    std::string line;
    const char* reply;
  } cases[] = {
      {"checksum", good.substr(0, good.size() - 1) + "1", "ERR: Pruefsumme"},
      {"data changed", "   {1B" + good.substr(6), "ERR: Pruefsumme"},
      {"lower-case digit", lowerCase, "ERR: Blockformat"},
      {"line feed after the CR of the last line", "\n" + good, "ERR: Blockformat"},
      {"one byte short", good.substr(1), "ERR: Blockformat"},
      {"comma for blank", good.substr(0, 388) + "," + good.substr(389), "ERR: Blockformat"},
      {"blank for comma", good.substr(0, 6) + " " + good.substr(7), "ERR: Blockformat"},
      {"a trailing byte", good + " ", "ERR: Blockformat"},
      {"far too long", std::string(5000, 'A'), "ERR: Blockformat"},
      {"empty line", "", "ERR: Blockformat"},
  };
  // The bad line comes second, after a good block, so each case also shows that data already
  // accepted is thrown away. The monitor is shared by the cases and must be back at its prompt for
  // the next one.
  for (const auto& c : cases) {
    const std::string out = Send({"HEXIN BAD.COM", good, c.line});
    EXPECT_TRUE(out.ends_with("Block 1 ok ..Q\r\n" + std::string(c.reply) + "\r\nA>"))
        << c.what << ": " << out;
    EXPECT_TRUE(Entries(Store()).empty()) << c.what;
    EXPECT_NE(Send({"HELP"}).find("Commands"), std::string::npos) << c.what;
  }
}

TEST_F(TargetSimReceiver, RefusesNamesThatWouldLeaveTheStoreDirectory) {
  const std::string block = BlockLine(std::string(128, 'x'));
  // The 256-character name is one longer than the longest name accepted further down.
  for (const std::string& name : std::vector<std::string>{
           "", "..", ".", "../EVIL", "SUB/EVIL", "/tmp/EVIL", "A\\B", std::string(256, 'N')}) {
    // The block and the end line are sent in spite of the refusal, as by a sender that pays no
    // attention to it. They must not bring about a stored file.
    const std::string out = Send({"HEXIN " + name, block, std::string(kEndLine)});
    EXPECT_NE(out.find("HEXIN abgelehnt: "), std::string::npos) << name;
    EXPECT_NE(out.find("\r\nERR: "), std::string::npos) << name;
    EXPECT_EQ(out.find("Ende des"), std::string::npos) << name;
  }
  EXPECT_TRUE(Entries(Store()).empty());
  // The command line never holds control bytes (the monitor drops them as typed), so the
  // check itself has to refuse them.
  EXPECT_TRUE(RefuseFileName("A\001B"));
  EXPECT_TRUE(RefuseFileName("A\x7f"));
  // Bytes above 0x7F are allowed in names, unlike 0x7F itself.
  EXPECT_FALSE(RefuseFileName("\xc4RGER.TXT"));
  // This is where "../EVIL" would land, one level above the store.
  EXPECT_FALSE(fs::exists(dir_.Path() / "EVIL"));
  EXPECT_FALSE(fs::exists("/tmp/EVIL"));

  for (const std::string& name :
       std::vector<std::string>{"A..B", std::string(255, 'N'), "WITH BLANK.TXT"}) {
    // Dots within a name, 255 characters and inner blanks are fine. Blanks around the name are
    // dropped, since the file is then found under the name without them.
    EXPECT_NE(Send({"hexin   " + name + "  ", block, std::string(kEndLine)}).find("Ende des"),
              std::string::npos)
        << name;
    EXPECT_TRUE(fs::exists(Store() / name)) << name;
  }
}

TEST_F(TargetSimReceiver, AStoreDirectoryThatCannotBeMadeIsAnErrorNotACrash) {
  TempDir dir;
  const fs::path file = dir.Path() / "plain";
  test::WriteText(file, "x");
  // The parent of the store is a plain file, so creating the directory fails whatever rights the
  // user has.
  Monitor monitor(file / "store");
  const std::string out = monitor.Feed("HEXIN A.COM\r" + BlockLine(std::string(128, 'x')) + "\r");
  EXPECT_NE(out.find("HEXIN abgelehnt: Speicher: "), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\r\nA>")) << out;
  // The reason is given twice, once for the command and once as the ERR line.
  EXPECT_NE(out.find("\r\nERR: Speicher: "), std::string::npos) << out;
}

TEST(TargetSimBlockLine, ChecksumsOfKnownBlocks) {
  Block block;
  EXPECT_EQ(DecodeBlockLine(BlockLine(std::string(128, '\xff')), block), BlockError::kNone);
  // The largest sum a block can have: 128 * 255 = 32640 = 0x7F80.
  EXPECT_TRUE(BlockLine(std::string(128, '\xff')).ends_with("} 7F80"));
  EXPECT_EQ(block[127], 0xFF);
  std::string one(128, '\x1a');
  one[0] = 'A';
  EXPECT_TRUE(BlockLine(one).ends_with("} 0D27"));  // 0x41 + 127 * 0x1A
  // Decodes into the block filled before, so the next check also shows that the old 0xFF was
  // overwritten.
  EXPECT_EQ(DecodeBlockLine(BlockLine(one), block), BlockError::kNone);
  EXPECT_EQ(block[0], 'A');
}

TEST(TargetSimPacer, HoldsOutputToTheLineSpeed) {
  // The pacer is handed its times, so the test steps through a second without sleeping and does
  // not depend on the machine's speed.
  const Pacer::Clock::time_point start{};
  Pacer pacer(115200);
  std::size_t sent = 0;
  auto now = start;
  // A thousand steps of 1 ms, each spending the full allowance. At about 10.5 bytes a step, the
  // fractions have to carry over for the total to come out right.
  for (; now < start + 1s; now += 1ms) {
    const std::size_t n = pacer.Allowance(now);
    pacer.Spent(n, now);
    sent += n;
  }
  // 115200 / 11 bytes a second, give or take the burst of 10 ms.
  EXPECT_GE(sent, 10472u - 105u);
  EXPECT_LE(sent, 10472u + 105u);
  // Uses up what is left at this moment, so the next byte has to be waited for.
  pacer.Spent(pacer.Allowance(now), now);
  EXPECT_EQ(pacer.Allowance(now), 0u);
  const auto wait = pacer.Wait(now);
  EXPECT_GT(wait, 0ns);
  // The wait is just long enough for one byte, which takes 11 / 115200 s or about 95 microseconds.
  EXPECT_EQ(pacer.Allowance(now + wait), 1u);

  // A speed of 0 means no pacing: a huge allowance and never a wait.
  Pacer unpaced(0);
  EXPECT_GT(unpaced.Allowance(start), 1u << 30);
  EXPECT_EQ(unpaced.Wait(start), 0ns);
}

TEST(TargetSimOptions, ParsesTheCommandLine) {
  const auto options = [](std::vector<std::string> args) {
    // ParseOptions returns either options or an error text. On an error std::get throws, which
    // fails the test.
    return std::get<Options>(ParseOptions(args));
  };
  const Options defaults = options({});
  EXPECT_EQ(defaults.LinkPath(), fs::path("./ports/com1"));
  EXPECT_EQ(defaults.StorePath(), fs::path("./received"));
  EXPECT_EQ(defaults.paceBaud, 0);

  // A bare --pace at the end takes its default speed, and an explicit --store wins over the
  // directory given by --dir.
  const Options set = options({"--dir", "/d", "--port", "3", "--store", "/s", "--pace"});
  EXPECT_EQ(set.LinkPath(), fs::path("/d/ports/com3"));
  EXPECT_EQ(set.StorePath(), fs::path("/s"));
  EXPECT_EQ(set.paceBaud, 115200);
  // The number after --pace is taken as its value, and parsing goes on with the next option.
  EXPECT_EQ(options({"--pace", "9600", "--port", "2"}).paceBaud, 9600);

  const Options faults = options(
      {"--reject-block", "3", "--silent-after", "4", "--stall-after", "5", "--store-delay", "700"});
  EXPECT_EQ(faults.faults.rejectBlock, 3);
  EXPECT_EQ(faults.faults.silentAfter, 4);
  EXPECT_EQ(faults.faults.stallAfter, 5);
  EXPECT_EQ(faults.faults.storeDelayMs, 700);
  const Options twice = options({"--answer-twice", "120", "--disk-full"});
  EXPECT_EQ(twice.faults.answerTwiceMs, 120);
  EXPECT_TRUE(twice.faults.diskFull);
  EXPECT_TRUE(options({"--help"}).help);

  // Covers values below the range, a word in place of a number, missing values and an argument
  // that is no option. The failure message reads the first element, so no list here may be empty.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--port", "0"},
                                              {"--reject-block", "0"},
                                              {"--store-delay"},
                                              {"--answer-twice", "0"},
                                              {"--port", "x"},
                                              {"--port"},
                                              {"--pace", "10"},
                                              {"--dir"},
                                              {"extra"}}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseOptions(bad))) << bad[0];
  }
}

TEST(TargetSimPortLink, ReplacesOnlyItsOwnStaleLinksAndRemovesItself) {
  TempDir dir;
  const fs::path link = dir.Path() / "ports" / "com1";
  fs::create_directories(link.parent_path());
  for (const char* stale : {"/dev/pts/999", "/nonexistent/device"}) {
    // The link points to a device that does not exist, which marks it as left over and free to be
    // replaced.
    fs::create_symlink(stale, link);
    {
      PortLink ours(link, "/dev/pts/5");
      EXPECT_EQ(fs::read_symlink(link), "/dev/pts/5") << stale;
    }
    // symlink_status looks at the link itself. A plain exists would follow it and also report
    // false for a dangling link that is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << stale;
  }

  fs::create_symlink("/dev/null", link);  // a user's pinned device
  // The target exists, so the link is in use and the constructor must throw and leave it alone.
  // The same goes for the ordinary file below.
  EXPECT_THROW(PortLink(link, "/dev/pts/5"), std::system_error);
  EXPECT_EQ(fs::read_symlink(link), "/dev/null");
  fs::remove(link);
  test::WriteText(link, "not a link");
  EXPECT_THROW(PortLink(link, "/dev/pts/5"), std::system_error);
  EXPECT_EQ(ReadText(link), "not a link");
  fs::remove(link);

  {
    // A later simulator took the port over: the link is no longer ours to remove.
    PortLink ours(link, "/dev/pts/5");
    // Locals are destroyed in reverse order, so this one goes first and takes its link away. The
    // older object then has to cope with finding none.
    PortLink theirs(link, "/dev/pts/6");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

#ifdef MARLIN_TARGET_SIM_PATH

// The real program on a real pseudo-terminal, opened through its link as the terminal would.
class TargetSimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on its standard
    // output does not inherit the flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string dirArg = dir_.Path().string();
    std::vector<std::string> args = {MARLIN_TARGET_SIM_PATH, "--dir", dirArg, "--port", "7"};
    std::vector<char*> argv;
    // The pointers refer into args, which must therefore stay unchanged until the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The write end was closed above, so once the program exits a read here reports end of file
    // instead of waiting.
    stdout_ = out[0];
  }

  void TearDown() override {
    // The check matters beyond tidiness: kill with a pid of -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (line_ >= 0) ::close(line_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  // Reads from fd until `text` has arrived or 5 s have passed; returns all that arrived.
  static std::string ReadUntil(int fd, const std::string& text) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Short waits let the loop look at the deadline again. A timeout and an interrupted call are
      // both simply retried.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      // End of file ends the loop early, while a read error such as EAGAIN is retried until the
      // deadline.
      if (n == 0) break;
    }
    return got;
  }

  int OpenLine(const fs::path& link) {
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // a read from hanging.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    // Raw mode is needed because a terminal by default echoes its input, turns CR into LF and
    // holds data back until a line is complete, which would garble the exchange.
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int line_ = -1;
};

TEST_F(TargetSimProgram, AnswersOnItsLinkAndRemovesTheLinkOnSigterm) {
  const fs::path link = dir_.Path() / "ports" / "com7";
  // Waits until the program says it is ready, since the link is opened right after this.
  const std::string ready = ReadUntil(stdout_, "\n");
  ASSERT_TRUE(ready.starts_with("ready /dev/")) << ready;
  EXPECT_TRUE(ready.ends_with(" " + link.string() + "\n")) << ready;

  line_ = OpenLine(link);
  ASSERT_GE(line_, 0);
  ASSERT_EQ(::write(line_, "HELP\r", 5), 5);
  const std::string help = ReadUntil(line_, "FLOOD [n]");
  EXPECT_NE(help.find("HELP\r\nCommands"), std::string::npos) << help;

  const std::string block = BlockLine(std::string(128, 'Z'));
  // All three lines go out in one write, with the last one ending the upload. The program has to
  // split them at the CRs itself.
  const std::string upload = "A:HEXIN  Z.BIN\r" + block + "\r ZZZ \r";
  ASSERT_EQ(::write(line_, upload.data(), upload.size()), static_cast<ssize_t>(upload.size()));
  // The rest of the help text may still arrive first, so the answer is searched and not compared
  // as a whole.
  const std::string answer = ReadUntil(line_, "Bytes\r\n");
  EXPECT_NE(answer.find("Ende des Empfangs: Z.BIN, 128 Bytes"), std::string::npos) << answer;
  // Read as soon as the closing message has arrived, so the file must be complete by the time that
  // message is sent.
  EXPECT_EQ(ReadText(dir_.Path() / "received" / "Z.BIN"), std::string(128, 'Z'));

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  // The child has been reaped, so TearDown must not signal a pid that the system may have given to
  // another process.
  pid_ = -1;
  // Dying from the signal itself would not count: the program has to catch SIGTERM and exit with
  // 0, which also gives it the chance to remove its link.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

#endif

}  // namespace
}  // namespace marlin::sim
