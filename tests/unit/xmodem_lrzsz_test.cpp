// XMODEM and YMODEM against Debian's lrzsz (sx, rx, sb, rb) on the far end of a pty.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FileBytes.h"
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

using test::ReadBytes;
using test::WriteBytes;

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
    WriteBytes(paths.back(), Samples()[i].bytes);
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
    EXPECT_EQ(ReadBytes(sink_ / sample.name), expected) << sample.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, LrzszTransfer, ::testing::ValuesIn(TransferCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlin::xmodem

namespace marlin::xmodem {
namespace {

// 3000 bytes: 24 XMODEM blocks of 133 bytes on the line (CRC-16).
constexpr std::size_t kFaultFileBytes = 3000;
constexpr std::size_t kFrameBytes = kHeadBytes + kShortData + 2;
constexpr std::size_t kThirdBlock = 2 * kFrameBytes;

struct FaultCase {
  const char* name;
  bool marlinSends;
  test::LineFault fault;
  bool mustRecover;  // else it may also fail, as long as it says so
};

using Kind = test::LineFault::Kind;

const std::vector<FaultCase>& FaultCases() {
  // Toward the machine when Marlin receives the blocks, toward the peer when it sends them;
  // ACKs go the other way.
  static const std::vector<FaultCase> cases = {
      {"SendFlippedByte", true, {Kind::kFlipByte, false, kThirdBlock + 50}, true},
      {"SendDroppedByte", true, {Kind::kDropBytes, false, kThirdBlock + 50}, true},
      {"SendDroppedBlock", true, {Kind::kDropBytes, false, kThirdBlock, kFrameBytes}, true},
      {"SendDuplicatedAck", true, {Kind::kDuplicateAck, true, 3}, false},
      {"ReceiveFlippedByte", false, {Kind::kFlipByte, true, kThirdBlock + 50}, true},
      {"ReceiveDroppedByte", false, {Kind::kDropBytes, true, kThirdBlock + 50}, true},
      {"ReceiveDroppedBlock", false, {Kind::kDropBytes, true, kThirdBlock, kFrameBytes}, true},
      {"ReceiveDuplicatedAck", false, {Kind::kDuplicateAck, false, 3}, false},
  };
  return cases;
}

class LrzszFaults : public ::testing::TestWithParam<FaultCase> {};

// XMODEM with CRC-16 through a relay that strikes one fault: the transfer recovers, or it
// fails and says so; a file under the final name is always whole.
TEST_P(LrzszFaults, RecoversOrFailsClearly) {
  const FaultCase& c = GetParam();
  test::TempDir dir;
  const fs::path from = dir.Path() / "from.bin";
  const fs::path to = dir.Path() / "to.bin";
  const Bytes content = Pattern(kFaultFileBytes);
  WriteBytes(from, content);
  test::PseudoTerminal line;
  test::MachineLine wire(line.FarEnd(), c.fault, kLineBaud);
  DiskSendFiles sendFiles({from});
  DiskReceiveFiles receiveFiles = DiskReceiveFiles::ToFile(to, Always);
  const std::vector<std::string> command =
      c.marlinSends ? std::vector<std::string>{"rx", "-b", "-q", "-c", "to.bin"}
                    : std::vector<std::string>{"sx", "-b", "-q", "from.bin"};
  test::LinePeer peer(command, line.DevicePath(), dir.Path());
  std::unique_ptr<Machine> machine;
  if (c.marlinSends) {
    machine = std::make_unique<Sender>(Protocol::kXmodem, wire, sendFiles, Clock::now());
  } else {
    machine = std::make_unique<Receiver>(Protocol::kXmodem, wire, receiveFiles, Clock::now());
  }
  wire.Run(*machine, peer, kRunLimit, kPeerGrace);
  const Progress& status = machine->Status();

  const bool allAcknowledged =
      status.outcome == Outcome::kDone ||
      (c.marlinSends && status.outcome == Outcome::kRunning && status.bytesDone == content.size());
  if (c.mustRecover) {
    EXPECT_TRUE(allAcknowledged) << "retries " << status.retries;
  }
  if (allAcknowledged) {
    EXPECT_EQ(ReadBytes(to), Padded(content));
  } else {
    // A peer that has gone is a silent one: its time-outs run on a clock moved on by hand.
    for (int i = 1; !machine->Finished() && i <= kMaxTries + 2; ++i) {
      machine->Tick(Clock::now() + i * kTimeout);
    }
    EXPECT_NE(status.outcome, Outcome::kRunning) << "a failure ends the transfer";
    EXPECT_NE(status.outcome, Outcome::kDone);
    if (!c.marlinSends) {
      EXPECT_FALSE(fs::exists(to));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, LrzszFaults, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancelling here while lrzsz sends or receives: both ends stop, and no file of ours stays.
TEST(LrzszCancel, MarlinCancelsAndThePeerStops) {
  for (const bool marlinSends : {true, false}) {
    test::TempDir dir;
    WriteBytes(dir.Path() / "from.bin", Pattern(60'000));
    test::PseudoTerminal line;
    test::MachineLine wire(line.FarEnd(), {}, kLineBaud);
    DiskSendFiles sendFiles({dir.Path() / "from.bin"});
    DiskReceiveFiles receiveFiles = DiskReceiveFiles::ToFile(dir.Path() / "to.bin", Always);
    const std::vector<std::string> command =
        marlinSends ? std::vector<std::string>{"rx", "-b", "-q", "-c", "to.bin"}
                    : std::vector<std::string>{"sx", "-b", "-q", "from.bin"};
    test::LinePeer peer(command, line.DevicePath(), dir.Path());
    std::unique_ptr<Machine> machine;
    if (marlinSends) {
      machine = std::make_unique<Sender>(Protocol::kXmodem, wire, sendFiles, Clock::now());
    } else {
      machine = std::make_unique<Receiver>(Protocol::kXmodem, wire, receiveFiles, Clock::now());
    }
    wire.AtByte(marlinSends ? 5 : 2000, [&] { machine->Cancel(); });
    wire.Run(*machine, peer, kRunLimit, std::chrono::seconds(15));

    EXPECT_EQ(machine->Status().outcome, Outcome::kCancelled);
    // The peer reads the cancel on its own time; a slow machine may still see it running.
    const std::optional<int> exit = peer.WaitExit(std::chrono::seconds(10));
    ASSERT_TRUE(exit.has_value()) << "the peer stopped; Marlin sent: " << marlinSends;
    EXPECT_NE(*exit, 0);
    if (!marlinSends) {
      EXPECT_FALSE(fs::exists(dir.Path() / "to.bin"));
    }
  }
}

// rb told not to replace a file that exists cancels the batch: the sender stops at once.
TEST(LrzszCancel, PeerCancelsAndMarlinStops) {
  test::TempDir dir;
  const fs::path from = dir.Path() / "from";
  const fs::path to = dir.Path() / "to";
  fs::create_directories(from);
  fs::create_directories(to);
  WriteBytes(from / "kept.bin", Pattern(5000));
  WriteBytes(to / "kept.bin", Pattern(10));
  test::PseudoTerminal line;
  test::MachineLine wire(line.FarEnd(), {}, kLineBaud);
  DiskSendFiles sendFiles({from / "kept.bin"});
  test::LinePeer peer({"rb", "-b", "-q", "-p"}, line.DevicePath(), to);
  Sender sender(Protocol::kYmodem, wire, sendFiles, Clock::now());
  wire.Run(sender, peer, kRunLimit, kPeerGrace);

  EXPECT_EQ(sender.Status().outcome, Outcome::kCancelledByPeer);
  EXPECT_EQ(ReadBytes(to / "kept.bin"), Pattern(10));
}

}  // namespace
}  // namespace marlin::xmodem
