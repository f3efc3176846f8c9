// A network port against a local pseudo-terminal, both ways a user feels it: the time from a
// key press (SendByte) to the byte on the far device, and the round trip of one upload block
// line out and the receiver's answer back, which paces an upload (one block per 50 ms display
// tick when the round trip is shorter). The network ports are Debian's ser2net on 127.0.0.1
// serving a pseudo-terminal; the local one is the pseudo-terminal itself.
//
// And against servers that send more than Marlin takes: the memory a raw peer flooding 1 GiB
// costs, and how long one TakeChunk holds the port while an RFC 2217 server floods telnet
// commands.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "serial/ComPort.h"
#include "serial/net/NetSerialDevice.h"
#include "serial/net/RoutingDevice.h"
#include "tests/support/FloodServer.h"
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

// The process's resident memory in bytes, from /proc.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// COM 1 on a server of the benchmark's own, with a look at the device inside the port.
struct FloodRig {
  FloodRig(const std::string& scheme, test::Stream stream) : server(std::move(stream)) {
    std::filesystem::create_symlink(scheme + "://127.0.0.1:" + std::to_string(server.Port()),
                                    dir.PortsDir() / "com1");
    auto owned = std::make_unique<NetSerialDevice>();
    device = owned.get();
    port = std::make_unique<TComPort>(std::move(owned), dir.PortsDir());
    port->Open();
    test::WaitUntil([this] { return !port->Connecting(); });
  }

  test::TempDataDir dir;
  test::FloodServer server;
  NetSerialDevice* device = nullptr;
  std::unique_ptr<TComPort> port;
};

constexpr std::size_t kRssSampleEvery = 4096;

// A raw peer sends 1 GiB as fast as loopback carries it while the port is read in a loop.
void BM_RawFloodMemory(benchmark::State& state) {
  constexpr std::size_t kFlood = std::size_t{1} << 30;
  for (auto _ : state) {
    const double before = ResidentBytes();
    FloodRig rig("tcp", {{}, std::string(65536, 'F'), kFlood});
    if (!rig.port->ConfigOK()) {
      state.SkipWithError("the port did not open");
      return;
    }
    std::array<std::uint8_t, TComPort::kRxBufferSize> chunk{};
    std::size_t got = 0;
    double most = before;
    for (std::size_t calls = 0; !rig.port->Lost(); ++calls) {
      const std::size_t n = rig.port->TakeChunk(chunk);
      got += n;
      if (n == 0) rig.port->CheckLine();
      if (calls % kRssSampleEvery == 0) most = std::max(most, ResidentBytes());
    }
    state.counters["received_MiB"] = static_cast<double>(got) / (1 << 20);
    state.counters["rss_growth_MiB"] = (most - before) / (1 << 20);
    state.counters["device_receive_KiB"] =
        static_cast<double>(rig.device->Use().receiveMemory) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(got));
  }
}
BENCHMARK(BM_RawFloodMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

enum class CommandFlood { kNop, kSubnegotiation, kDoStorm };

// The opening of a server with com-port control, its confirmations of 9600 8N2 unasked, and
// "hello" before the flood.
std::string FloodOpening(CommandFlood kind) {
  using namespace std::string_literals;
  std::string opening =
      "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x2C"
      "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"
      "\xFF\xFA\x2C\x66\x08\xFF\xF0\xFF\xFA\x2C\x67\x01\xFF\xF0"
      "\xFF\xFA\x2C\x68\x02\xFF\xF0hello"s;
  if (kind == CommandFlood::kSubnegotiation) opening += "\xFF\xFA\x2C";
  return opening;
}

std::string FloodUnit(CommandFlood kind) {
  switch (kind) {
    case CommandFlood::kNop:
      return std::string("\xFF\xF1", 2);
    case CommandFlood::kSubnegotiation:
      return std::string(4096, 'A');
    case CommandFlood::kDoStorm:
      return "\xFF\xFD\x63";
  }
  return {};
}

// This thread's processor time: unlike the wall clock, it leaves out the time the thread
// waited for a processor on a busy machine.
std::chrono::nanoseconds ThreadTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The longest one TakeChunk holds the port while the server floods, until the port gives
// the server up: on the wall clock and in processor time.
void BM_CommandFloodLongestTake(benchmark::State& state) {
  const auto kind = static_cast<CommandFlood>(state.range(0));
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  for (auto _ : state) {
    FloodRig rig("rfc2217", {FloodOpening(kind), FloodUnit(kind), kFlood});
    if (!rig.port->ConfigOK()) {
      state.SkipWithError("the port did not open");
      return;
    }
    std::array<std::uint8_t, TComPort::kRxBufferSize> chunk{};
    std::size_t got = 0;
    std::size_t calls = 0;
    std::chrono::steady_clock::duration longest{};
    std::chrono::nanoseconds longestWork{};
    const auto start = std::chrono::steady_clock::now();
    while (!rig.port->Lost() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      const auto before = std::chrono::steady_clock::now();
      const std::chrono::nanoseconds workBefore = ThreadTime();
      got += rig.port->TakeChunk(chunk);
      longestWork = std::max(longestWork, ThreadTime() - workBefore);
      longest = std::max(longest, std::chrono::steady_clock::now() - before);
      ++calls;
    }
    state.counters["longest_take_us"] = std::chrono::duration<double, std::micro>(longest).count();
    state.counters["longest_take_cpu_us"] =
        std::chrono::duration<double, std::micro>(longestWork).count();
    state.counters["most_read_in_one_call"] =
        static_cast<double>(rig.device->Use().mostReadInOneCall);
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["data_bytes"] = static_cast<double>(got);
    state.counters["given_up"] = rig.port->Lost() ? 1 : 0;
    state.counters["server_sent_KiB"] = static_cast<double>(rig.server.Sent()) / 1024;
  }
}
BENCHMARK(BM_CommandFloodLongestTake)
    ->ArgName("flood")
    ->Arg(int(CommandFlood::kNop))
    ->Arg(int(CommandFlood::kSubnegotiation))
    ->Arg(int(CommandFlood::kDoStorm))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace marlin
