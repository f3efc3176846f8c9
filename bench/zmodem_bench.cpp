// ZMODEM on two pseudo-terminals joined by a relay, unpaced and paced as a 115200 Bd line:
// Marlin's machines against sz and rz, and sz against rz on the same pair. A run is timed
// until the file is complete on disk, since lrzsz's own closing exchange can stall long
// after. The counter line_share is the file's bytes per second as a share of what the line
// carries at most (baud / 10 bytes a second); unpaced, kib_per_s says it instead.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "tests/support/MachineLine.h"
#include "tests/support/PacedRelay.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferFiles.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFiles.h"

namespace marlin::zmodem {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kBitsPerByte = 10;
constexpr std::chrono::seconds kRunLimit{300};
constexpr std::chrono::milliseconds kDiskPoll{1};

enum class Pair { kMarlinSends, kMarlinReceives, kLrzszOnly };

void WriteSample(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 31 + i / 97));
}

// Watches for the received file to reach its full size under its final name.
class Arrival {
 public:
  Arrival(fs::path path, std::uintmax_t size)
      : thread_([this, path = std::move(path), size] {
          std::error_code error;
          while (!stop_) {
            if (fs::file_size(path, error) == size && !error) {
              at_ = SteadyClock::now();
              arrived_ = true;
              return;
            }
            std::this_thread::sleep_for(kDiskPoll);
          }
        }) {}
  ~Arrival() {
    stop_ = true;
    thread_.join();
  }
  // Waits up to the run's limit; when the file was complete, if it was.
  std::optional<SteadyClock::time_point> Wait() {
    const auto end = SteadyClock::now() + kRunLimit;
    while (!arrived_ && SteadyClock::now() < end) std::this_thread::sleep_for(kDiskPoll);
    if (!arrived_) return std::nullopt;
    return at_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> arrived_{false};
  SteadyClock::time_point at_{};  // written before arrived_ is set
  std::thread thread_;
};

void Transfer(benchmark::State& state, Pair pair) {
  const std::int64_t baud = state.range(0);
  const auto size = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    test::TempDir dir;
    const fs::path from = dir.Path() / "from";
    const fs::path to = dir.Path() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    WriteSample(from / "sample.bin", size);
    test::PseudoTerminal near;
    test::PseudoTerminal far;
    test::PacedRelay relay(near, far, baud);
    const std::vector<std::string> sendCommand = {"sz", "-b", "-q", "sample.bin"};
    const std::vector<std::string> receiveCommand = {"rz", "-b", "-q"};
    Arrival arrival(to / "sample.bin", size);
    const auto start = SteadyClock::now();
    std::optional<SteadyClock::time_point> complete;
    if (pair == Pair::kLrzszOnly) {
      test::LinePeer sender(sendCommand, near.DevicePath(), from);
      test::LinePeer receiver(receiveCommand, far.DevicePath(), to);
      complete = arrival.Wait();
    } else {
      UniqueFd device(::open(near.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
      if (!device.Valid()) throw std::system_error(errno, std::generic_category(), "open");
      test::MachineLine line(device.Get());
      if (pair == Pair::kMarlinSends) {
        xmodem::DiskSendFiles files({from / "sample.bin"});
        test::LinePeer receiver(receiveCommand, far.DevicePath(), to);
        Sender sender(line, files, Clock::now());
        line.Run(sender, receiver, kRunLimit, std::chrono::seconds(0));
      } else {
        test::LinePeer sender(sendCommand, far.DevicePath(), from);
        DiskReceiveFiles files(to);
        Receiver receiver(line, files, Clock::now());
        line.Run(receiver, sender, kRunLimit, std::chrono::seconds(0));
      }
      complete = arrival.Wait();
    }
    if (!complete) {
      state.SkipWithError("the transfer failed");
      return;
    }
    const std::chrono::duration<double> elapsed = *complete - start;
    state.SetIterationTime(elapsed.count());
    const double bytesPerSecond = static_cast<double>(size) / elapsed.count();
    if (baud > 0) {
      state.counters["line_share"] = bytesPerSecond / (static_cast<double>(baud) / kBitsPerByte);
    }
    state.counters["kib_per_s"] = bytesPerSecond / 1024;
    state.counters["seconds"] = elapsed.count();
  }
}

void Register() {
  struct Case {
    const char* name;
    Pair pair;
  };
  const Case cases[] = {
      {"Zmodem/MarlinToRz", Pair::kMarlinSends},
      {"Zmodem/SzToMarlin", Pair::kMarlinReceives},
      {"Zmodem/SzToRz", Pair::kLrzszOnly},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) { Transfer(state, c.pair); })
        ->Args({0, 1024 * 1024})
        ->Args({115200, 64 * 1024})
        ->ArgNames({"baud", "bytes"})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
}

[[maybe_unused]] const bool registered = (Register(), true);

}  // namespace
}  // namespace marlin::zmodem
