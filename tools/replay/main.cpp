// marlin-replay: runs a received byte stream through the terminal engine and prints the
// final screen, for inspecting a captured session and for the engine's golden tests. With
// --history it prints the rows that scrolled off the top first.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitOutputFailed = 1;
constexpr char kUsage[] = "usage: marlin-replay [--cells] [--history] [FILE]\n";

struct Options {
  bool cells = false;
  bool history = false;
  std::optional<std::string> path;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cells" && !options.cells) {
      options.cells = true;
    } else if (arg == "--history" && !options.history) {
      options.history = true;
    } else if (!arg.empty() && arg.front() != '-' && !options.path) {
      options.path = std::string(arg);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Reads the whole stream; false (with errno kept) when it cannot be read.
bool ReadAll(std::FILE* file, std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + count);
    if (count < sizeof chunk) return std::ferror(file) == 0;
  }
}

bool ReadInput(const Options& options, std::vector<std::uint8_t>& bytes) {
  if (!options.path) return ReadAll(stdin, bytes);
  const marlin::FilePtr file =
      marlin::OpenStream(std::filesystem::path(*options.path), marlin::StreamMode::kRead);
  return file && ReadAll(file.get(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // A received stream holds every byte value, and the dumps end their lines in LF alone.
  marlin::UseBinaryMode(stdin);
  marlin::UseBinaryMode(stdout);
  std::vector<std::uint8_t> bytes;
  if (!ReadInput(*options, bytes)) {
    const std::string name = options->path.value_or("standard input");
    std::fprintf(stderr, "marlin-replay: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
    return kExitUsage;
  }

  marlin::ScreenGrid grid;
  marlin::Replay(grid, bytes);
  std::string dump = options->history ? marlin::FormatHistory(grid, options->cells) : "";
  dump += options->cells ? marlin::FormatCells(grid) : marlin::FormatScreen(grid);
  if (std::fwrite(dump.data(), 1, dump.size(), stdout) != dump.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "marlin-replay: cannot write the dump: %s\n", std::strerror(errno));
    return kExitOutputFailed;
  }
  return 0;
}
