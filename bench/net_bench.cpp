// A network port against a local pseudo-terminal, both ways a user feels it: the time from a
// key press (SendByte) to the byte on the far device, and the round trip of one upload block
// line out and the receiver's answer back, which paces an upload (one block per 50 ms display
// tick when the round trip is shorter). The network ports are Debian's ser2net on 127.0.0.1
// serving a pseudo-terminal; the local one is the pseudo-terminal itself.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "serial/ComPort.h"
#include "serial/net/RoutingDevice.h"
#include "tests/support/Pty.h"
#include "tests/support/Ser2Net.h"
#include "transfer/Upload.h"

namespace marlin {
namespace {

enum class Line { kLocalPty, kRfc2217, kRawTcp };

// COM 1 on a pseudo-terminal, directly or through ser2net.
struct Rig {
  explicit Rig(Line kind) {
    if (kind == Line::kLocalPty) {
      dir.LinkPort(1, pty.DevicePath());
    } else {
      server = std::make_unique<test::Ser2Net>(
          kind == Line::kRfc2217 ? test::Ser2Net::Kind::kRfc2217 : test::Ser2Net::Kind::kRawTcp,
          pty.DevicePath(), dir.Path());
      std::filesystem::create_symlink(server->Address(), dir.PortsDir() / "com1");
    }
    port.Open();
    test::WaitUntil([this] { return !port.Connecting(); });
  }

  bool Ready() const { return port.ConfigOK(); }

  // Waits for and reads `n` bytes at the far end.
  std::string AtFarEnd(std::size_t n) {
    std::string got;
    while (got.size() < n) {
      pollfd entry{pty.FarEnd(), POLLIN, 0};
      if (::poll(&entry, 1, 5000) <= 0) return got;
      char buffer[512];
      const ssize_t r = ::read(pty.FarEnd(), buffer, std::min(sizeof buffer, n - got.size()));
      if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }

  test::PseudoTerminal pty;
  test::TempDataDir dir;
  std::unique_ptr<test::Ser2Net> server;
  TComPort port{MakeSerialDevice(dir.Path() / "lock"), dir.PortsDir()};
};

void BM_KeyToFarDevice(benchmark::State& state) {
  Rig rig(static_cast<Line>(state.range(0)));
  if (!rig.Ready()) {
    state.SkipWithError("the port did not open");
    return;
  }
  std::uint8_t key = 'a';
  for (auto _ : state) {
    rig.port.SendByte(key);
    if (rig.AtFarEnd(1).size() != 1) {
      state.SkipWithError("the byte never arrived");
      return;
    }
    key = key == 'z' ? 'a' : key + 1;
  }
}

void BM_BlockRoundTrip(benchmark::State& state) {
  Rig rig(static_cast<Line>(state.range(0)));
  if (!rig.Ready()) {
    state.SkipWithError("the port did not open");
    return;
  }
  const std::string block(kBlockLineLength, 'B');
  const std::string answer = "..Q\r\n";
  for (auto _ : state) {
    std::size_t sent = 0;
    while (sent < block.size()) {
      sent += rig.port.WriteAvailable(
          {reinterpret_cast<const std::uint8_t*>(block.data()) + sent, block.size() - sent});
    }
    if (rig.AtFarEnd(block.size()).size() != block.size() || !rig.pty.SendFromTarget(answer)) {
      state.SkipWithError("the block never arrived");
      return;
    }
    std::size_t got = 0;
    while (got < answer.size()) {
      if (rig.port.TakeByte()) {
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(block.size()));
}

void Lines(benchmark::internal::Benchmark* b) {
  b->ArgName("line")->Arg(int(Line::kLocalPty))->Arg(int(Line::kRfc2217))->Arg(int(Line::kRawTcp));
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_KeyToFarDevice)->Apply(Lines);
BENCHMARK(BM_BlockRoundTrip)->Apply(Lines);

}  // namespace
}  // namespace marlin
