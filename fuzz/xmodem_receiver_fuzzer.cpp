// Feeds arbitrary bytes to the XMODEM and YMODEM receivers, cut into chunks where the input
// says, with the clock moved on between them, into files kept in memory: no input may crash
// a receiver, make it write past what it acknowledged, or keep it running once it ended.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transfer/Xmodem.h"

namespace {

using marlin::xmodem::Clock;

class NullSink : public marlin::xmodem::Sink {
 public:
  void SendBytes(std::span<const std::uint8_t>) override {}
  void Report(const marlin::xmodem::Progress&) override {}
};

class MemoryFile : public marlin::xmodem::IncomingFile {
 public:
  explicit MemoryFile(std::uint64_t& written) : written_(written) {}
  void Write(std::span<const std::uint8_t> bytes) override { written_ += bytes.size(); }
  void Commit() override {}

 private:
  std::uint64_t& written_;
};

// Every name is taken as given, as a disk would after SafeFileName.
class MemoryFiles : public marlin::xmodem::ReceiveFiles {
 public:
  std::unique_ptr<marlin::xmodem::IncomingFile> Create(const std::string&,
                                                       std::optional<std::int64_t>) override {
    return std::make_unique<MemoryFile>(written);
  }
  std::uint64_t written = 0;
};

void Run(marlin::xmodem::Protocol protocol, marlin::xmodem::Check check,
         std::span<const std::uint8_t> input) {
  NullSink sink;
  MemoryFiles files;
  Clock::time_point now{};
  marlin::xmodem::Receiver receiver(protocol, sink, files, now, check);
  // Each chunk: one byte for its length (1 to 256), one for the time before it (in 100 ms).
  while (input.size() >= 2 && !receiver.Finished()) {
    const std::size_t length = std::min<std::size_t>(input[0] + 1u, input.size() - 2);
    now += std::chrono::milliseconds(100) * input[1];
    receiver.Tick(now);
    const std::span<const std::uint8_t> chunk = input.subspan(2, length);
    const std::size_t taken = receiver.OnBytes(chunk, now);
    if (taken > chunk.size()) std::abort();
    if (taken < chunk.size() && !receiver.Finished()) std::abort();
    input = input.subspan(2 + length);
  }
  if (files.written > receiver.Status().bytesAll) std::abort();
  const bool finished = receiver.Finished();
  if (finished && receiver.OnBytes(input, now) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Run(marlin::xmodem::Protocol::kXmodem, marlin::xmodem::Check::kSum, input);
      break;
    case 1:
      Run(marlin::xmodem::Protocol::kXmodem, marlin::xmodem::Check::kCrc16, input);
      break;
    default:
      Run(marlin::xmodem::Protocol::kYmodem, marlin::xmodem::Check::kCrc16, input);
      break;
  }
  return 0;
}
