// Golden byte streams: tests/data/<name>.in with the screen it must leave, as marlin-replay
// prints it (<name>.screen, and <name>.cells for the --cells form), and with the history
// that scrolled off the top before it (<name>.history.screen, <name>.history.cells).

#include <gtest/gtest.h>

#ifdef MARLIN_REPLAY_BIN
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"
#include "tests/support/FileBytes.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = MARLIN_TEST_DATA_DIR;

// An unreadable file is recorded as a failure with its path, but the test carries on with what
// ReadText returns.
std::string ReadFile(const fs::path& path) {
  EXPECT_TRUE(std::ifstream(path, std::ios::binary)) << "cannot read " << path;
  return test::ReadText(path);
}

std::vector<fs::path> GoldenInputs() {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(kDataDir)) {
    if (entry.path().extension() == ".in") inputs.push_back(entry.path());
  }
  // directory_iterator promises no order; sorting makes the order of the checks the same from run
  // to run.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// One expected dump together with the form it is in. The same two flags select the tool's options
// in Arguments() and the formatting calls in Dump(), so the in-process test and the test of the
// binary compare against the same file.
struct Expectation {
  fs::path dump;
  bool cells;
  bool history;

  std::string Arguments() const {
    // Each option brings its own trailing space, so a caller can append the quoted path directly.
    return std::string(cells ? "--cells " : "") + (history ? "--history " : "");
  }
  std::string Dump(const ScreenGrid& grid) const {
    return (history ? FormatHistory(grid, cells) : "") +
           (cells ? FormatCells(grid) : FormatScreen(grid));
  }
};

// Tries the four combinations of the flags and returns those whose file exists. The result may be
// empty, which StreamsGiveTheirScreens reports as a failure.
std::vector<Expectation> ExpectationsFor(const fs::path& input) {
  std::vector<Expectation> expectations;
  for (const bool history : {false, true}) {
    for (const bool cells : {false, true}) {
      fs::path dump = input;
      // Only the last extension is replaced: edit.in with both flags set becomes
      // edit.history.cells.
      dump.replace_extension(std::string(history ? ".history" : "") +
                             (cells ? ".cells" : ".screen"));
      if (fs::exists(dump)) expectations.push_back({dump, cells, history});
    }
  }
  return expectations;
}

TEST(Golden, StreamsGiveTheirScreens) {
  const auto inputs = GoldenInputs();
  // Without this, an empty data directory would pass, since the loop would check nothing.
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const auto expectations = ExpectationsFor(input);
    EXPECT_FALSE(expectations.empty()) << "a golden stream without an expected dump";
    const std::string bytes = ReadFile(input);
    ScreenGrid grid;
    // The stream is played once; the dumps then only read the grid, so their order does not
    // matter.
    Replay(grid, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    for (const auto& expectation : expectations) {
      EXPECT_EQ(expectation.Dump(grid), ReadFile(expectation.dump));
    }
  }
}

#ifdef MARLIN_REPLAY_BIN

// An exitCode of -1 means that the pipe could not be opened or that the command did not exit
// normally.
struct RunResult {
  std::string output;
  int exitCode;
};

// Runs the real binary through the shell; `redirections` names its input and
// which stream is captured.
RunResult RunReplay(const std::string& arguments, const std::string& redirections) {
  // The quotes keep a binary path with spaces in one word. The arguments reach the shell as they
  // stand, so callers pass file names through Quoted().
  const std::string command =
      std::string("'") + MARLIN_REPLAY_BIN + "' " + arguments + " " + redirections;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  RunResult result{"", -1};
  char buffer[4096];
  // Reads to the end of the output before pclose, as closing early could cut the tool off while it
  // still writes. Longer output arrives in pieces of at most 4096 bytes.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code itself, so the code has to be extracted.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Built by appending: prefixing a literal onto a temporary string ("'" + s) makes GCC 12 at
// -O3 warn about an overlapping copy inside the insert that cannot happen.
std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

TEST(GoldenReplayTool, PrintsEveryGoldenDump) {
  for (const fs::path& input : GoldenInputs()) {
    for (const auto& expectation : ExpectationsFor(input)) {
      SCOPED_TRACE(expectation.dump.filename().string());
      // Messages on stderr are discarded, so the comparison covers standard output alone.
      const RunResult run = RunReplay(expectation.Arguments() + Quoted(input), "2>/dev/null");
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.output, ReadFile(expectation.dump));
    }
  }
}

TEST(GoldenReplayTool, ReadsStandardInput) {
  // With no file argument the tool must take the stream from standard input.
  const RunResult run = RunReplay("--cells", "< " + Quoted(kDataDir / "edit.in"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, ReadFile(kDataDir / "edit.cells"));

  const RunResult empty = RunReplay("", "< /dev/null");
  EXPECT_EQ(empty.exitCode, 0);
  // An empty stream must print the same as a grid that was never written to.
  ScreenGrid blank;
  EXPECT_EQ(empty.output, FormatScreen(blank));
}

TEST(GoldenReplayTool, RejectsBadUsageAndUnreadableFilesWithCode2) {
  const std::string missing = Quoted(kDataDir / "no-such-stream.in");
  const std::string input = Quoted(kDataDir / "edit.in");
  // In order: an unknown option, each option given twice, two input files, a missing file, and a
  // directory in place of a file.
  const std::string cases[] = {"--bogus",           "--cells --cells", "--history --history",
                               input + " " + input, missing,           Quoted(kDataDir)};
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    // The order matters: stderr is first pointed at the pipe, then stdout alone goes to /dev/null.
    // Swapped, both would be dropped and the message check would find nothing.
    const RunResult run = RunReplay(arguments, "2>&1 >/dev/null");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("marlin-replay"), std::string::npos) << "no message on stderr";
  }
}

#endif

}  // namespace
}  // namespace marlin
