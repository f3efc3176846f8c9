#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace marlin::sim {

// Ways the receiver can misbehave, to show what the sender does about it. Blocks count from
// 1 within each file; 0 turns a fault off.
struct ReceiverFaults {
  std::int64_t rejectBlock = 0;    // answers this block with an error, the last one included
  std::int64_t silentAfter = 0;    // answers nothing at all after this block
  std::int64_t stallAfter = 0;     // stops taking bytes from the line after this block
  std::int64_t storeDelayMs = 0;   // takes this long to store a file after its end line,
                                   // dropping whatever arrives meanwhile
  std::int64_t answerTwiceMs = 0;  // answers each block again this long after its answer
  bool diskFull = false;           // answers every command line with "ERR: Diskette voll"
};

struct Options {
  std::filesystem::path dataDir = ".";
  std::int32_t port = 1;
  std::filesystem::path storeDir;  // empty: dataDir / "received"
  std::int64_t paceBaud = 0;       // 0: no pacing
  ReceiverFaults faults;
  bool help = false;

  std::filesystem::path LinkPath() const;
  std::filesystem::path StorePath() const;
};

inline constexpr std::string_view kUsage =
    "usage: marlin-target-sim [--dir DIR] [--port N] [--store DIR] [--pace [BAUD]]\n"
    "                         [--reject-block N] [--silent-after N] [--stall-after N]\n"
    "                         [--store-delay MS] [--answer-twice MS] [--disk-full]\n"
    "  --reject-block N   answer block N of every file with ERR:\n"
    "  --silent-after N   answer nothing after block N\n"
    "  --stall-after N    stop taking bytes from the line after block N\n"
    "  --store-delay MS   take MS to store a file after its end line\n"
    "  --answer-twice MS  answer each block a second time, MS after the first answer\n"
    "  --disk-full        answer every upload's command line with \"ERR: Diskette voll\"\n";

// The options, or the reason the arguments are wrong. `args` excludes the program name.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

}  // namespace marlin::sim
