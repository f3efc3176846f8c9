// XMODEM and YMODEM on a paced line: Marlin's machines against lrzsz, the whole terminal
// session (its receive worker, output queue and a 50 ms display tick) against lrzsz, and
// lrzsz against itself over the same pacing relay. The counter line_share is the file's
// bytes per second as a share of what the line carries at most (baud / 10 bytes a second).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "serial/SerialDevice.h"
#include "session/TerminalSession.h"
#include "tests/support/MachineLine.h"
#include "tests/support/PacedRelay.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/RecordedEvents.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"

namespace marlin::xmodem {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBitsPerByte = 10;
constexpr std::chrono::seconds kRunLimit{300};

enum class Pair { kMarlinSends, kMarlinReceives, kSessionSends, kSessionReceives, kLrzszOnly };

// The window's display tick, which a transfer must not wait for.
constexpr std::chrono::milliseconds kDisplayTick{50};

// The session on the near pty runs the transfer, lrzsz on the far one; true when it went
// through.
bool RunSession(Pair pair, Protocol protocol, test::PseudoTerminal& near, test::PseudoTerminal& far,
                const fs::path& from, const fs::path& to,
                const std::vector<std::string>& sendCommand,
                const std::vector<std::string>& receiveCommand) {
  test::TempDataDir data;
  data.LinkPort(1, near.DevicePath());
  fs::create_directories(data.Path() / "lock");
  SessionOptions options;
  options.device = MakePlatformSerialDevice(data.Path() / "lock");
  options.portsDir = data.PortsDir();
  // The bench drives the session's ticks itself; what it tells its view is only recorded.
  test::RecordedEvents view;
  view.confirmAnswer = false;
  TerminalSession session(view, std::move(options));
  session.Start();
  const bool ymodem = protocol == Protocol::kYmodem;
  std::optional<test::LinePeer> peer;
  if (pair == Pair::kSessionSends) {
    peer.emplace(receiveCommand, far.DevicePath(), to);
    ymodem ? session.YmodemSend({from / "sample.bin"}) : session.XmodemSend(from / "sample.bin");
  } else {
    peer.emplace(sendCommand, far.DevicePath(), from);
    ymodem ? session.YmodemReceive(to) : session.XmodemReceive(to / "sample.bin");
  }
  const auto end = Clock::now() + kRunLimit;
  // The receiver's end is the transfer's end: rb's last answer may never arrive.
  const auto over = [&] {
    return pair == Pair::kSessionSends ? peer->Exited().has_value()
                                       : !session.FileTransferRunning();
  };
  while (!over() && Clock::now() < end) {
    std::this_thread::sleep_for(kDisplayTick);
    session.Pace(Clock::now());
    session.Tick(Clock::now());
  }
  const bool done = pair == Pair::kSessionSends ? peer->Exited() == 0 : over();
  session.Stop([] {});
  return done;
}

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
    test::PacedRelay relay(near, far, baud);
    const std::vector<std::string> sendCommand =
        ymodem ? std::vector<std::string>{"sb", "-b", "-q", "sample.bin"}
               : std::vector<std::string>{"sx", "-b", "-q", "sample.bin"};
    const std::vector<std::string> receiveCommand =
        ymodem ? std::vector<std::string>{"rb", "-b", "-q"}
               : std::vector<std::string>{"rx", "-b", "-q", "-c", "sample.bin"};
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    if (pair == Pair::kSessionSends || pair == Pair::kSessionReceives) {
      done = RunSession(pair, protocol, near, far, from, to, sendCommand, receiveCommand);
    } else if (pair == Pair::kLrzszOnly) {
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
      {"Ymodem/SessionToRb", Protocol::kYmodem, Pair::kSessionSends},
      {"Ymodem/SbToSession", Protocol::kYmodem, Pair::kSessionReceives},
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
