// Received bytes per second through the interpreter and the grid, as the receive worker
// handles them, for the three kinds of traffic the target sends.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;

using Stream = std::vector<std::uint8_t>;

void Append(Stream& stream, const std::string& text) {
  stream.insert(stream.end(), text.begin(), text.end());
}

std::string TextOfLength(std::mt19937& random, int length) {
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::string text(static_cast<std::size_t>(length), ' ');
  for (char& c : text) c = static_cast<char>(printable(random));
  return text;
}

// Lines of 20 to 79 characters ended by CR LF: every line at the bottom scrolls the screen.
Stream ScrollingText() {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> length(20, 79);
  Stream stream;
  while (stream.size() < kStreamBytes) {
    Append(stream, TextOfLength(random, length(random)));
    Append(stream, "\r\n");
  }
  return stream;
}

// Whole screens redrawn row by row by cursor addressing, each row in four colour runs.
Stream CursorAddressedRedraws() {
  std::mt19937 random(2);
  std::uniform_int_distribution<int> colour(0, 7);
  Stream stream;
  while (stream.size() < kStreamBytes) {
    for (int row = 0; row < marlin::ScreenGrid::kRows; ++row) {
      Append(stream, "\x1b[" + std::to_string(row) + ";0H");
      for (int run = 0; run < 4; ++run) {
        Append(stream, "\x1b[3" + std::to_string(colour(random)) + "m\x1b[4" +
                           std::to_string(colour(random)) + "m");
        Append(stream, TextOfLength(random, 20));
      }
    }
    Append(stream, "\x1b[0m");
  }
  return stream;
}

// Editing traffic, as a full-screen editor on the target sends it: addressed writes of up to a
// row, with a row inserted or deleted or a line cleared on about one write in five, and a new
// screen now and then.
Stream EditingMix() {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> row(0, marlin::ScreenGrid::kRows - 1);
  std::uniform_int_distribution<int> col(0, marlin::ScreenGrid::kColumns - 1);
  std::uniform_int_distribution<int> action(0, 15);
  std::uniform_int_distribution<int> newScreen(0, 63);
  std::uniform_int_distribution<int> length(20, 79);
  Stream stream;
  while (stream.size() < kStreamBytes) {
    const char address[] = {'\x1b', '=', static_cast<char>(0x20 + row(random)),
                            static_cast<char>(0x20 + col(random)), '\0'};
    Append(stream, address);
    switch (action(random)) {
      case 0:
        Append(stream, "\x1b[L");
        break;
      case 1:
        Append(stream, "\x1bR");
        break;
      case 2:
        Append(stream, "\x1b[K");
        break;
      case 3:
        Append(stream, "\x1b[1m\x1b[31m");
        break;
      case 4:
        Append(stream, "\x1b[m\b\b\t");
        break;
      default:
        break;
    }
    Append(stream, TextOfLength(random, length(random)));
    if (newScreen(random) == 0) Append(stream, "\x1bZ");
  }
  return stream;
}

void RunStream(benchmark::State& state, const Stream& stream) {
  marlin::ScreenGrid grid;
  for (auto _ : state) {
    marlin::Replay(grid, stream);
    benchmark::DoNotOptimize(grid.Cell(0, 0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}

void BM_ScrollingText(benchmark::State& state) {
  RunStream(state, ScrollingText());
}
void BM_CursorAddressedRedraws(benchmark::State& state) {
  RunStream(state, CursorAddressedRedraws());
}
void BM_EditingMix(benchmark::State& state) {
  RunStream(state, EditingMix());
}

BENCHMARK(BM_ScrollingText);
BENCHMARK(BM_CursorAddressedRedraws);
BENCHMARK(BM_EditingMix);

}  // namespace
