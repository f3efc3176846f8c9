// XMODEM and YMODEM on a paced line: Marlin's machines against lrzsz, and lrzsz against
// itself over the same pacing relay. The counter line_share is the file's bytes per second
// as a share of what the line carries at most (baud / 10 bytes a second).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/UniqueFd.h"
#include "tests/support/MachineLine.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"

namespace marlin::xmodem {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBitsPerByte = 10;
// A slice of a chunk is let through once the line would have carried it.
constexpr std::size_t kSliceBytes = 16;
constexpr int kPollMs = 5;
constexpr std::chrono::seconds kRunLimit{300};

// Two pseudo-terminals joined at their far ends by a line of the given rate, both ways at
// once, as two serial adapters joined by a null-modem cable.
class PacedRelay {
 public:
  PacedRelay(test::PseudoTerminal& a, test::PseudoTerminal& b, std::int64_t baud)
      : byteTime_(std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / baud)),
        ab_([this, &a, &b] { Pump(a.FarEnd(), b.FarEnd()); }),
        ba_([this, &a, &b] { Pump(b.FarEnd(), a.FarEnd()); }) {}
  ~PacedRelay() {
    stop_ = true;
    ab_.join();
    ba_.join();
  }
  PacedRelay(const PacedRelay&) = delete;
  PacedRelay& operator=(const PacedRelay&) = delete;

 private:
  void Pump(int from, int to) {
    std::array<std::uint8_t, 4096> buffer{};
    auto freeAt = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd in{from, POLLIN, 0};
      ::poll(&in, 1, kPollMs);
      const ssize_t n = ::read(from, buffer.data(), buffer.size());
      if (n <= 0) continue;
      freeAt = std::max(freeAt, std::chrono::steady_clock::now());
      for (std::size_t done = 0; done < static_cast<std::size_t>(n); done += kSliceBytes) {
        const std::size_t slice = std::min(kSliceBytes, static_cast<std::size_t>(n) - done);
        freeAt += byteTime_ * static_cast<std::int64_t>(slice);
        std::this_thread::sleep_until(freeAt);
        test::WriteAll(to, std::span(buffer.data() + done, slice));
      }
    }
  }

  std::chrono::nanoseconds byteTime_;
  std::atomic<bool> stop_{false};
  std::thread ab_;
  std::thread ba_;
};

enum class Pair { kMarlinSends, kMarlinReceives, kLrzszOnly };

void WriteSample(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 31 + i / 97));
}

bool Always(const fs::path&) {
  return true;
}

void Transfer(benchmark::State& state, Protocol protocol, Pair pair) {
  const std::int64_t baud = state.range(0);
  const auto size = static_cast<std::size_t>(state.range(1));
  const bool ymodem = protocol == Protocol::kYmodem;
  for (auto _ : state) {
    test::TempDir dir;
    const fs::path from = dir.Path() / "from";
    const fs::path to = dir.Path() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    WriteSample(from / "sample.bin", size);
    test::PseudoTerminal near;
    test::PseudoTerminal far;
    PacedRelay relay(near, far, baud);
    const std::vector<std::string> sendCommand =
        ymodem ? std::vector<std::string>{"sb", "-b", "-q", "sample.bin"}
               : std::vector<std::string>{"sx", "-b", "-q", "sample.bin"};
    const std::vector<std::string> receiveCommand =
        ymodem ? std::vector<std::string>{"rb", "-b", "-q"}
               : std::vector<std::string>{"rx", "-b", "-q", "-c", "sample.bin"};
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    if (pair == Pair::kLrzszOnly) {
      test::LinePeer sender(sendCommand, near.DevicePath(), from);
      test::LinePeer receiver(receiveCommand, far.DevicePath(), to);
      done = receiver.WaitExit(kRunLimit) == 0;
    } else {
      UniqueFd device(::open(near.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
      if (!device.Valid()) throw std::system_error(errno, std::generic_category(), "open");
      test::MachineLine line(device.Get());
      if (pair == Pair::kMarlinSends) {
        DiskSendFiles files({from / "sample.bin"});
        Sender sender(protocol, line, files, Clock::now());
        test::LinePeer receiver(receiveCommand, far.DevicePath(), to);
        // The receiver's end is the transfer's end: lrzsz's last answer may never arrive
        // (it clears its output as it exits).
        line.Run(sender, receiver, kRunLimit, std::chrono::seconds(0));
        done = receiver.Exited() == 0;
      } else {
        test::LinePeer sender(sendCommand, far.DevicePath(), from);
        DiskReceiveFiles files = ymodem ? DiskReceiveFiles::IntoFolder(to, Always)
                                        : DiskReceiveFiles::ToFile(to / "sample.bin", Always);
        Receiver receiver(protocol, line, files, Clock::now());
        line.Run(receiver, sender, kRunLimit, std::chrono::seconds(0));
        done = receiver.Status().outcome == Outcome::kDone;
      }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!done || fs::file_size(to / "sample.bin") < size) {
      state.SkipWithError("the transfer failed");
      return;
    }
    state.SetIterationTime(elapsed.count());
    const double bound = static_cast<double>(baud) / kBitsPerByte;
    state.counters["line_share"] = static_cast<double>(size) / elapsed.count() / bound;
    state.counters["seconds"] = elapsed.count();
  }
}

void Register() {
  struct Case {
    const char* name;
    Protocol protocol;
    Pair pair;
  };
  const Case cases[] = {
      {"Ymodem/MarlinToRb", Protocol::kYmodem, Pair::kMarlinSends},
      {"Ymodem/SbToMarlin", Protocol::kYmodem, Pair::kMarlinReceives},
      {"Ymodem/SbToRb", Protocol::kYmodem, Pair::kLrzszOnly},
      {"Xmodem/MarlinToRx", Protocol::kXmodem, Pair::kMarlinSends},
      {"Xmodem/SxToMarlin", Protocol::kXmodem, Pair::kMarlinReceives},
      {"Xmodem/SxToRx", Protocol::kXmodem, Pair::kLrzszOnly},
  };
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(
        c.name, [c](benchmark::State& state) { Transfer(state, c.protocol, c.pair); })
        ->Args({9600, 8 * 1024})
        ->Args({115200, 64 * 1024})
        ->ArgNames({"baud", "bytes"})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
}

[[maybe_unused]] const bool registered = (Register(), true);

}  // namespace
}  // namespace marlin::xmodem
