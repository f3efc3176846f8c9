// Feeds arbitrary bytes to the ZMODEM receiver, in pieces whose sizes the input's first
// bytes choose, with its files kept in memory: it must neither crash nor write a file that
// was not announced, and the clock moved on must end what the bytes left open.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transfer/Zmodem.h"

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
  std::unique_ptr<marlin::xmodem::IncomingFile> Create(const std::string& name) override {
    Check(name);
    return std::make_unique<MemoryFile>();
  }
  std::uint64_t Present(const std::string& name) override {
    Check(name);
    return name.size();  // some names are "held in part", so resumes are fuzzed too
  }
  std::unique_ptr<marlin::xmodem::IncomingFile> Continue(const std::string& name) override {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  NullSink sink;
  MemoryFiles files;
  auto now = Clock::time_point{};
  marlin::zmodem::Receiver receiver(sink, files, now);
  // The first byte picks the pieces' size, so headers and subpackets are cut anywhere.
  const std::size_t piece = 1 + data[0] % 64;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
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
