#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace marlin::sim {

struct Options {
  std::filesystem::path dataDir = ".";
  std::int32_t port = 1;
  std::filesystem::path storeDir;  // empty: dataDir / "received"
  std::int64_t paceBaud = 0;       // 0: no pacing

  std::filesystem::path LinkPath() const;
  std::filesystem::path StorePath() const;
};

inline constexpr std::string_view kUsage =
    "usage: marlin-target-sim [--dir DIR] [--port N] [--store DIR] [--pace [BAUD]]\n";

// The options, or the reason the arguments are wrong. `args` excludes the program name.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

}  // namespace marlin::sim
