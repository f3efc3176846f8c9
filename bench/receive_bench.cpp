// The receive path end to end: a pseudo-terminal writer floods the line, the line's thread
// hands the bytes to the receive worker, which interprets them into the grid. A 115200-baud
// line carries about 11.5 kB/s; the path should keep up with megabytes per second.

#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "persistence/ReceiveLog.h"
#include "serial/ComPort.h"
#include "serial/LineThread.h"
#include "serial/net/RoutingDevice.h"
#include "terminal/ReceiveWorker.h"
#include "terminal/ScreenGrid.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

std::string TextLines(std::size_t bytes) {
  std::string stream;
  stream.reserve(bytes + 100);
  for (int i = 0; stream.size() < bytes; ++i) {
    stream += "Zeile " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\r\n";
  }
  return stream;
}

std::string RowZero(const ScreenGrid& grid, int length) {
  return grid.With([length](const ScreenGrid& cells) {
    std::string row;
    for (int c = 0; c < length; ++c) row.push_back(char(cells.Cell(c, 0).Ch));
    return row;
  });
}

struct ReceivePath {
  ReceivePath() {
    dir.LinkPort(1, pty.DevicePath());
    line.Start();
    line.Open(1, TComPort::kDefaultBaud, 0);
    while (!line.Status().opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReceivePath() {
    line.RequestStop();
    line.Join();
  }

  test::PseudoTerminal pty;
  test::TempDataDir dir;
  ScreenGrid grid;
  ReceiveLog log;
  ReceiveWorker worker{grid, log};
  LineThread line{MakeSerialDevice(), dir.PortsDir(), {}, worker, {}};
};

void BM_PtyFloodThroughWorker(benchmark::State& state) {
  ReceivePath path;
  const std::string text = TextLines(1 << 20);
  int round = 0;
  for (auto _ : state) {
    // Each round ends by clearing the screen and writing a tag of its own at the top left;
    // once the grid shows it, every byte before it has gone through the worker.
    const std::string tag = "END" + std::to_string(round++);
    if (!path.pty.SendFromTarget(text +
                                 "\x1b"
                                 "c" +
                                 tag)) {
      state.SkipWithError("the line stalled");
      return;
    }
    while (RowZero(path.grid, int(tag.size())) != tag) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() + 2));
}
BENCHMARK(BM_PtyFloodThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

long VoluntarySwitchesOfOtherThreads() {
  const auto self = std::to_string(::syscall(SYS_gettid));
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
  }
  return total;
}

// A silent open line: its thread sleeps until the line or a command wakes it, so it should
// not switch at all.
void BM_IdleWorkerWakeups(benchmark::State& state) {
  ReceivePath path;
  double perSecond = 0;
  for (auto _ : state) {
    const long before = VoluntarySwitchesOfOtherThreads();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    perSecond = double(VoluntarySwitchesOfOtherThreads() - before) / elapsed.count();
  }
  state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK(BM_IdleWorkerWakeups)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace marlin
