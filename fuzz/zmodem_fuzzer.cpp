// Feeds arbitrary bytes to the ZMODEM receiver, with its files kept in memory: it must
// neither crash nor name a file unsafely, and the clock moved on must end what the bytes
// left open. Since random bytes seldom carry a valid CRC, half the inputs are read as a
// script of frames instead (raw bytes, headers and subpackets, each with its check right),
// so the receiver's states past ZFILE and ZDATA are reached too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transfer/Zmodem.h"
#include "transfer/ZmodemFrame.h"

namespace {

using marlin::xmodem::Clock;

class NullSink : public marlin::xmodem::Sink {
 public:
  void SendBytes(std::span<const std::uint8_t>) override {}
  void Report(const marlin::xmodem::Progress&) override {}
};

class MemoryFile : public marlin::xmodem::IncomingFile {
 public:
  void Write(std::span<const std::uint8_t> bytes) override { size_ += bytes.size(); }
  void Commit() override {}

 private:
  std::size_t size_ = 0;
};

class MemoryFiles : public marlin::zmodem::ReceiveFiles {
 public:
  std::unique_ptr<marlin::xmodem::IncomingFile> Create(const std::string& name,
                                                       std::optional<std::int64_t>) override {
    Check(name);
    return std::make_unique<MemoryFile>();
  }
  std::uint64_t Present(const std::string& name) override {
    Check(name);
    return name.size();  // some names are "held in part", so resumes are fuzzed too
  }
  std::unique_ptr<marlin::xmodem::IncomingFile> Continue(const std::string& name,
                                                         std::optional<std::int64_t>) override {
    Check(name);
    return std::make_unique<MemoryFile>();
  }

 private:
  // What reaches the files is a plain name: no separator, no control byte.
  static void Check(const std::string& name) {
    if (name.empty()) std::abort();
    for (char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '/' || c == '\\' || byte < 0x20) std::abort();
    }
  }
};

constexpr std::uint8_t kEnds[] = {marlin::zmodem::kCrcE, marlin::zmodem::kCrcG,
                                  marlin::zmodem::kCrcQ, marlin::zmodem::kCrcW};

// Each step: a byte that picks what follows, then its bytes. Headers get their type from
// the input (the receiver's 20 and some unknown ones) and their four bytes as they come.
std::vector<std::uint8_t> Script(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  marlin::zmodem::Writer writer(out);
  while (input.size() >= 2) {
    const std::uint8_t step = input[0];
    const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
    const std::span<const std::uint8_t> bytes = input.subspan(2, length);
    input = input.subspan(2 + length);
    marlin::zmodem::Header header;
    header.type = static_cast<marlin::zmodem::Type>(bytes.empty() ? 0 : bytes[0] % 24);
    for (std::size_t i = 0; i < header.bytes.size() && i + 1 < bytes.size(); ++i) {
      header.bytes[i] = bytes[i + 1];
    }
    switch (step % 5) {
      case 0:
        out.insert(out.end(), bytes.begin(), bytes.end());
        break;
      case 1:
        writer.HexHeader(header);
        break;
      case 2:
      case 3:
        writer.BinaryHeader(header, step % 5 == 3);
        break;
      case 4:
        writer.Subpacket(bytes, kEnds[(step / 5) % 4], (step / 20) % 2 == 1);
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  NullSink sink;
  MemoryFiles files;
  auto now = Clock::time_point{};
  marlin::zmodem::Receiver receiver(sink, files, now);
  // The first byte picks raw or scripted input and the pieces' size, so headers and
  // subpackets are cut anywhere.
  const std::size_t piece = 1 + data[0] % 64;
  const std::vector<std::uint8_t> scripted =
      data[0] >= 128 ? Script(std::span(data + 1, size - 1)) : std::vector<std::uint8_t>();
  std::span<const std::uint8_t> rest =
      data[0] >= 128 ? std::span<const std::uint8_t>(scripted) : std::span(data + 1, size - 1);
  while (!rest.empty() && !receiver.Finished()) {
    const std::size_t take = std::min(piece, rest.size());
    receiver.OnBytes(rest.first(take), now);
    rest = rest.subspan(take);
    now += std::chrono::milliseconds(100);
    receiver.Tick(now);
  }
  for (int i = 0; i <= marlin::xmodem::kMaxTries + 1 && !receiver.Finished(); ++i) {
    now += marlin::xmodem::kTimeout;
    receiver.Tick(now);
  }
  if (!receiver.Finished()) std::abort();
  return 0;
}
