// The window's share of a busy line: a recorded stream of random text, as a 115200-baud line
// delivers it (576 bytes per 50 ms display tick), goes into the window's grid as the receive
// worker would put it there; then the display tick draws the changes and the window shows
// them. The time per tick against the tick's 50 ms is the share of a core the window takes.
//
// A second benchmark clicks "Scan" with 32 devices present and reports the longest time the
// window's event loop went without running a 10 ms timer while the scan ran.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "terminal/Replay.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kBytesPerTick = 576;  // 115200 baud, 10 bits a byte, 50 ms
constexpr double kTickSeconds = 0.05;

// Lines of random length with random printable characters, now and then a colour or bold
// change inside a line, as a busy target prints them. The same stream every run.
std::vector<std::string> RecordedLines() {
  std::mt19937 random(13);
  std::uniform_int_distribution<int> length(0, 79);
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> colour(30, 37);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < kStreamBytes) {
    std::string line;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
      if (percent(random) < 2) {
        line += "\x1b[" + std::to_string(percent(random) < 50 ? 1 : colour(random)) + "m";
      }
      line.push_back(static_cast<char>(printable(random)));
    }
    line += "\x1b[0m\r\n";
    total += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The stream cut into the bytes of one tick each, at line ends so that no sequence is cut.
std::vector<std::string> TickChunks() {
  std::vector<std::string> chunks(1);
  for (const std::string& line : RecordedLines()) {
    chunks.back() += line;
    if (chunks.back().size() >= kBytesPerTick) chunks.emplace_back();
  }
  return chunks;
}

// The window does all its work on the main thread, which runs this benchmark.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void Receive(ScreenGrid& grid, const std::string& bytes) {
  grid.With([&bytes](ScreenGrid& cells) {
    Replay(cells, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  });
}

// The window taking a busy line tick by tick; with lookBack, the user looks that many rows
// back once the history holds 200 ticks' worth: the history fills, the view stays.
void RunWindowAt115200Baud(benchmark::State& state, std::int32_t lookBack) {
  test::TempDataDir dir;
  TAppFormOptions options;
  options.dataDir = dir.Path();
  TAppForm form(std::move(options));
  form.show();
  QApplication::processEvents();
  const std::vector<std::string> chunks = TickChunks();
  std::size_t next = 0;
  if (lookBack > 0) {
    for (; next < 200; ++next) Receive(form.Grid(), chunks[next]);
    form.DisplayTimerTimer();
    form.Session().ScrollView(lookBack);
  }
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    Receive(form.Grid(), chunks[next]);
    next = (next + 1) % chunks.size();
    form.DisplayTimerTimer();
    QApplication::processEvents();
  }
  const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
  if (state.iterations() > 0) {
    state.counters["core_percent"] = 100.0 * cpuSeconds / double(state.iterations()) / kTickSeconds;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytesPerTick));
}

void BM_WindowAt115200Baud(benchmark::State& state) {
  RunWindowAt115200Baud(state, 0);
}
BENCHMARK(BM_WindowAt115200Baud)->Unit(benchmark::kMillisecond);

void BM_WindowLookingBackAt115200Baud(benchmark::State& state) {
  RunWindowAt115200Baud(state, 100);
}
BENCHMARK(BM_WindowLookingBackAt115200Baud)->Unit(benchmark::kMillisecond);

// The display tick drawing a display whose every row changed: Arg 0 the live screen after a
// screenful of new text, Arg 1 the view a row further back in the history.
void BM_DrawChangedDisplay(benchmark::State& state) {
  test::TempDataDir dir;
  TAppFormOptions options;
  options.dataDir = dir.Path();
  TAppForm form(std::move(options));
  form.show();
  QApplication::processEvents();
  const std::vector<std::string> chunks = TickChunks();
  for (std::size_t i = 0; i < 200; ++i) Receive(form.Grid(), chunks[i]);
  form.DisplayTimerTimer();
  const bool back = state.range(0) == 1;
  if (back) form.Session().ScrollView(100);
  form.DisplayTimerTimer();
  std::size_t next = 200;
  int step = 1;
  for (auto _ : state) {
    state.PauseTiming();
    if (back) {
      form.Session().ScrollView(step);
      step = -step;
    } else {
      // Ten ticks' bytes scroll every row of the screen.
      for (int i = 0; i < 10; ++i) {
        Receive(form.Grid(), chunks[next]);
        next = (next + 1) % chunks.size();
      }
    }
    state.ResumeTiming();
    form.DisplayTimerTimer();
  }
}
BENCHMARK(BM_DrawChangedDisplay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One frame after the screen scrolled by one row (Arg 0: the rows move as pixels and only
// the new row is drawn) against the full repaint of the same screen (Arg 1).
void BM_FrameAfterOneRowScroll(benchmark::State& state) {
  test::TempDataDir dir;
  TAppFormOptions options;
  options.dataDir = dir.Path();
  TAppForm form(std::move(options));
  form.show();
  QApplication::processEvents();
  const std::vector<std::string> lines = RecordedLines();
  for (std::size_t i = 0; i < 30; ++i) Receive(form.Grid(), lines[i]);
  form.DrawFrame();
  Renderer& renderer = form.DisplayRenderer();
  const bool full = state.range(0) == 1;
  std::size_t next = 30;
  for (auto _ : state) {
    state.PauseTiming();
    Receive(form.Grid(), lines[next]);
    next = (next + 1) % lines.size();
    state.ResumeTiming();
    if (full) {
      renderer.DisplayPaint();
    } else {
      renderer.PaintChanges();
    }
  }
  state.counters["cells_drawn"] = renderer.CellsDrawn();
}
BENCHMARK(BM_FrameAfterOneRowScroll)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr int kPresentDevices = 32;
constexpr int kProbeMs = 10;
constexpr qint64 kScanLimitMs = 60000;

QStringList Items(const QComboBox& box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  return items;
}

// The scan ends when the port list changes; the probe timer's longest gap is the longest
// time the window could not answer the user.
void BM_ScanWith32PresentDevices(benchmark::State& state) {
  test::TempDataDir dir;
  std::vector<std::unique_ptr<test::PseudoTerminal>> lines;
  for (int port = 1; port <= kPresentDevices; ++port) {
    lines.push_back(std::make_unique<test::PseudoTerminal>());
    dir.LinkPort(port, lines.back()->DevicePath());
  }
  TAppFormOptions options;
  options.dataDir = dir.Path();
  TAppForm form(std::move(options));
  form.show();
  QApplication::processEvents();
  auto* scan = form.findChild<QPushButton*>("COMAktuButton");
  auto* box = form.findChild<QComboBox*>("PortComboBox");
  if (scan == nullptr || box == nullptr) {
    state.SkipWithError("no Scan button or port box");
    return;
  }
  double longestMs = 0;
  double scanMs = 0;
  for (auto _ : state) {
    const QStringList before = Items(*box);
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceLast.restart()); });
    QElapsedTimer scanTime;
    scanTime.start();
    probe.start(kProbeMs);
    sinceLast.start();
    QTimer::singleShot(0, scan, &QPushButton::click);
    while (Items(*box) == before && scanTime.elapsed() < kScanLimitMs) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, kProbeMs);
    }
    scanMs = double(scanTime.elapsed());
    // The tick that showed the list is part of the scan's cost to the window.
    longest = std::max(longest, sinceLast.elapsed());
    longestMs = double(longest);
    if (Items(*box) == before) state.SkipWithError("the scan did not end");
  }
  state.counters["longest_stall_ms"] = longestMs;
  state.counters["scan_ms"] = scanMs;
}
BENCHMARK(BM_ScanWith32PresentDevices)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marlin

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
