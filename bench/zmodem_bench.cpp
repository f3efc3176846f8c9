// ZMODEM on two pseudo-terminals joined by a relay, unpaced and paced as a 115200 Bd line:
// Marlin's machines against sz and rz, the whole terminal session (its receive worker, its
// output queue and the window it gives the sender) against them, and sz against rz on the
// same pair. A run is timed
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
#include "serial/OutputQueue.h"
#include "serial/SerialDevice.h"
#include "session/TerminalSession.h"
#include "tests/support/MachineLine.h"
#include "tests/support/PacedRelay.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"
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

enum class Pair { kMarlinSends, kMarlinReceives, kSessionSends, kSessionReceives, kLrzszOnly };

// The window's display tick, and how soon its notifier hands the line what waits for room.
constexpr std::chrono::milliseconds kDisplayTick{50};
constexpr std::chrono::milliseconds kWritablePoll{1};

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
  std::optional<SteadyClock::time_point> Arrived() const {
    if (!arrived_) return std::nullopt;
    return at_;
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

// ZMODEM as the window starts it: the sender keeps within what the session's line queue
// holds.
void StartSession(TerminalSession& session, Pair pair, const fs::path& from, const fs::path& to) {
  session.StartFileTransfer([&](FileTransfer& transfer) {
    if (pair == Pair::kSessionSends) {
      transfer.StartSend({from / "sample.bin"}, [](xmodem::Sink& sink, xmodem::SendFiles& files,
                                                   Clock::time_point now) {
        return std::make_unique<Sender>(sink, files, now, false, OutputQueue::kCapacity / 2);
      });
      return;
    }
    auto files = std::make_unique<DiskReceiveFiles>(to);
    ReceiveFiles& store = *files;
    transfer.StartReceive(
        std::move(files),
        [&store](xmodem::Sink& sink, Clock::time_point now) {
          return std::make_unique<Receiver>(sink, store, now);
        },
        to.string());
  });
}

// The session on the near pty, lrzsz on the far one, until the file is complete on disk.
std::optional<SteadyClock::time_point> RunSession(Pair pair, test::PseudoTerminal& near,
                                                  test::PseudoTerminal& far, const fs::path& from,
                                                  const fs::path& to, Arrival& arrival,
                                                  const std::vector<std::string>& peerCommand) {
  test::TempDataDir data;
  data.LinkPort(1, near.DevicePath());
  fs::create_directories(data.Path() / "lock");
  SessionOptions options;
  options.device = MakePlatformSerialDevice(data.Path() / "lock");
  options.portsDir = data.PortsDir();
  test::RecordedEvents view;
  view.confirmAnswer = false;
  TerminalSession session(view, std::move(options));
  session.Start();
  test::LinePeer peer(peerCommand, far.DevicePath(), pair == Pair::kSessionSends ? to : from);
  StartSession(session, pair, from, to);
  std::optional<SteadyClock::time_point> complete;
  const auto end = SteadyClock::now() + kRunLimit;
  auto nextTick = SteadyClock::now();
  while (!(complete = arrival.Arrived()) && session.FileTransferRunning() &&
         SteadyClock::now() < end) {
    std::this_thread::sleep_for(kWritablePoll);
    session.Pace(SteadyClock::now());
    if (SteadyClock::now() >= nextTick) {
      session.Tick(SteadyClock::now());
      nextTick += kDisplayTick;
    }
  }
  if (!complete) complete = arrival.Wait();
  session.Stop([] {});
  return complete;
}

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
    if (pair == Pair::kSessionSends || pair == Pair::kSessionReceives) {
      complete = RunSession(pair, near, far, from, to, arrival,
                            pair == Pair::kSessionSends ? receiveCommand : sendCommand);
    } else if (pair == Pair::kLrzszOnly) {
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
      {"Zmodem/MarlinToRz", Pair::kMarlinSends},   {"Zmodem/SzToMarlin", Pair::kMarlinReceives},
      {"Zmodem/SessionToRz", Pair::kSessionSends}, {"Zmodem/SzToSession", Pair::kSessionReceives},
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
