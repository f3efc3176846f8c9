// XMODEM and YMODEM against Debian's lrzsz (sx, rx, sb, rb) on the far end of a pty.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/MachineLine.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"

namespace marlin::xmodem {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// No run of a case takes more than a few seconds; a stalled peer must not hold the suite.
constexpr std::chrono::seconds kRunLimit{60};
// A pty carries bytes at once, where a serial line takes its time: lrzsz clears its input
// right after it answers, which on a pty can swallow a reply that a real line would still
// have been carrying. The line is paced as a real one at this rate.
constexpr std::int64_t kLineBaud = 115200;
// How long one side may go on after the other has ended.
constexpr std::chrono::seconds kPeerGrace{2};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes EveryByteValue() {
  Bytes bytes;
  for (int round = 0; round < 2; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

struct SampleFile {
  std::string name;
  Bytes bytes;
};

const std::vector<SampleFile>& Samples() {
  static const std::vector<SampleFile> samples = {
      {"empty.bin", Pattern(0)},        {"one.bin", Pattern(1)},
      {"s127.bin", Pattern(127)},       {"s128.bin", Pattern(128)},
      {"s129.bin", Pattern(129)},       {"s1024.bin", Pattern(1024)},
      {"s1025.bin", Pattern(1025)},     {"s65537.bin", Pattern(65537)},
      {"values.bin", EveryByteValue()},
  };
  return samples;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// XMODEM keeps what was sent: the file's bytes and the 0x1A filling its last record.
Bytes Padded(Bytes bytes) {
  bytes.resize((bytes.size() + kShortData - 1) / kShortData * kShortData, kPad);
  return bytes;
}

bool Always(const fs::path&) {
  return true;
}

struct TransferCase {
  const char* name;
  Protocol protocol;
  Check check;
  bool marlinSends;
  std::vector<std::size_t> files;  // indices into Samples()
};

std::vector<TransferCase> TransferCases() {
  std::vector<TransferCase> cases;
  static const std::vector<std::string> labels = {"Empty", "One",   "S127",   "S128",  "S129",
                                                  "S1024", "S1025", "S65537", "Values"};
  static std::vector<std::string> names;  // the cases keep pointers into it
  names.reserve(64);
  for (std::size_t i = 0; i < Samples().size(); ++i) {
    for (const bool sends : {true, false}) {
      for (const Check check : {Check::kSum, Check::kCrc16}) {
        names.push_back(std::string(sends ? "XSend" : "XReceive") +
                        (check == Check::kSum ? "Sum" : "Crc") + labels[i]);
        cases.push_back({names.back().c_str(), Protocol::kXmodem, check, sends, {i}});
      }
    }
  }
  const std::vector<std::vector<std::size_t>> batches = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (const bool sends : {true, false}) {
      names.push_back(std::string(sends ? "YSend" : "YReceive") + "Batch" + std::to_string(b + 1));
      cases.push_back({names.back().c_str(), Protocol::kYmodem, Check::kCrc16, sends, batches[b]});
    }
  }
  return cases;
}

class LrzszTransfer : public ::testing::TestWithParam<TransferCase> {
 protected:
  void SetUp() override {
    fs::create_directory(source_);
    fs::create_directory(sink_);
  }

  std::vector<std::string> PeerCommand(const TransferCase& c) const {
    const std::string& first = Samples()[c.files.front()].name;
    if (c.protocol == Protocol::kYmodem) {
      if (!c.marlinSends) {
        std::vector<std::string> argv = {"sb", "-b", "-q"};
        for (std::size_t i : c.files) argv.push_back(Samples()[i].name);
        return argv;
      }
      return {"rb", "-b", "-q"};
    }
    if (!c.marlinSends) return {"sx", "-b", "-q", first};
    std::vector<std::string> argv = {"rx", "-b", "-q"};
    if (c.check == Check::kCrc16) argv.push_back("-c");
    argv.push_back(first);
    return argv;
  }

  test::TempDir dir_;
  fs::path source_ = dir_.Path() / "from";
  fs::path sink_ = dir_.Path() / "to";
};

TEST_P(LrzszTransfer, FilesArriveIntact) {
  const TransferCase& c = GetParam();
  std::vector<fs::path> paths;
  for (std::size_t i : c.files) {
    paths.push_back(source_ / Samples()[i].name);
    WriteFile(paths.back(), Samples()[i].bytes);
  }
  test::PseudoTerminal line;
  test::MachineLine wire(line.FarEnd(), {}, kLineBaud);
  DiskSendFiles sendFiles(paths);
  const fs::path xmodemTarget = sink_ / Samples()[c.files.front()].name;
  DiskReceiveFiles receiveFiles = c.protocol == Protocol::kXmodem
                                      ? DiskReceiveFiles::ToFile(xmodemTarget, Always)
                                      : DiskReceiveFiles::IntoFolder(sink_, Always);
  test::LinePeer peer(PeerCommand(c), line.DevicePath(), c.marlinSends ? sink_ : source_);
  std::unique_ptr<Machine> machine;
  const auto now = Clock::now();
  if (c.marlinSends) {
    machine = std::make_unique<Sender>(c.protocol, wire, sendFiles, now);
  } else {
    machine = std::make_unique<Receiver>(c.protocol, wire, receiveFiles, now, c.check);
  }

  const bool ended = wire.Run(*machine, peer, kRunLimit, kPeerGrace);
  const Progress& status = machine->Status();
  if (c.marlinSends) {
    EXPECT_EQ(peer.Exited(), 0);
  }
  if (c.marlinSends) {
    // rx and rb clear their output as they exit, which on a pty throws away their last
    // answer (to EOT, to the empty block 0): the sender may still wait for it, with all
    // before it acknowledged.
    EXPECT_TRUE(status.outcome == Outcome::kDone || status.outcome == Outcome::kRunning);
    if (c.protocol == Protocol::kXmodem) {
      EXPECT_EQ(status.bytesDone, Samples()[c.files.front()].bytes.size());
    } else {
      EXPECT_EQ(status.filesDone, c.files.size());
    }
  } else {
    ASSERT_TRUE(ended) << "the transfer did not end; file " << status.fileNumber << ", "
                       << status.bytesDone << " bytes, " << status.retries << " retries";
    EXPECT_EQ(status.outcome, Outcome::kDone);
    EXPECT_EQ(status.filesDone, c.files.size());
  }
  for (std::size_t i : c.files) {
    const SampleFile& sample = Samples()[i];
    const Bytes expected = c.protocol == Protocol::kXmodem ? Padded(sample.bytes) : sample.bytes;
    EXPECT_EQ(ReadFile(sink_ / sample.name), expected) << sample.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, LrzszTransfer, ::testing::ValuesIn(TransferCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlin::xmodem
