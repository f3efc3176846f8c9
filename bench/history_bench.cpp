// The history's costs: the memory of a full history, the receiving engine with the
// history filling against none, and a search through a full history.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "terminal/LineText.h"
#include "terminal/Replay.h"
#include "terminal/ScreenGrid.h"

namespace {

using marlin::ScreenGrid;
using Stream = std::vector<std::uint8_t>;

constexpr std::int32_t kFullHistory = 10000;
constexpr std::size_t kStreamBytes = 1 << 20;

// Lines of 20 to 79 printable characters ended by CR LF, every one scrolling at the bottom.
Stream ScrollingText(std::size_t bytes) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> length(20, 79);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  Stream stream;
  while (stream.size() < bytes) {
    for (int i = length(random); i > 0; --i)
      stream.push_back(static_cast<std::uint8_t>(printable(random)));
    stream.push_back('\r');
    stream.push_back('\n');
  }
  return stream;
}

// Enough lines to fill a history of kFullHistory rows.
const Stream& FillingText() {
  static const Stream stream = ScrollingText(static_cast<std::size_t>(kFullHistory + 100) * 82);
  return stream;
}

std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_FullHistoryMemory(benchmark::State& state) {
  std::int64_t growth = 0;
  std::int64_t afterClear = 0;
  std::size_t ring = 0;
  const Stream& text = FillingText();  // made before measuring: only the grid counts
  for (auto _ : state) {
    const std::int64_t before = ResidentBytes();
    auto grid = std::make_unique<ScreenGrid>(kFullHistory);
    marlin::Replay(*grid, text);
    growth = ResidentBytes() - before;
    ring = grid->History().MemoryBytes();
    benchmark::DoNotOptimize(grid->History().Size());
    // "Verlauf löschen": the ring's memory goes back to the system.
    grid->History().Clear();
    afterClear = ResidentBytes() - before;
  }
  state.counters["ring_bytes"] = static_cast<double>(ring);
  state.counters["resident_growth_bytes"] = static_cast<double>(growth);
  state.counters["resident_growth_after_clear_bytes"] = static_cast<double>(afterClear);
}
BENCHMARK(BM_FullHistoryMemory)->Iterations(1);

// Argument: the history's length; 0 is the engine as it was without one.
void BM_ScrollingText(benchmark::State& state) {
  const Stream stream = ScrollingText(kStreamBytes);
  ScreenGrid grid(static_cast<std::int32_t>(state.range(0)));
  marlin::Replay(grid, FillingText());  // the ring is full: every push overwrites
  for (auto _ : state) {
    marlin::Replay(grid, stream);
    benchmark::DoNotOptimize(grid.Cell(0, 0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_ScrollingText)->Arg(0)->Arg(kFullHistory);

// A needle that is nowhere: every row of the history and the screen is read once.
void BM_SearchFullHistoryMiss(benchmark::State& state) {
  ScreenGrid grid(kFullHistory);
  marlin::Replay(grid, FillingText());
  const marlin::CellPos end{0, ScreenGrid::kRows};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        marlin::FindText(grid, u"not in the text", end, marlin::SearchDirection::Back));
  }
  state.counters["rows"] = static_cast<double>(grid.History().Size() + ScreenGrid::kRows);
}
BENCHMARK(BM_SearchFullHistoryMiss)->Unit(benchmark::kMillisecond);

}  // namespace
