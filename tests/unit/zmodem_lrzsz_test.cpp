// ZMODEM against Debian's lrzsz (sz, rz) on the far end of a pty, unpaced: both stream.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/FileBytes.h"
#include "tests/support/MachineLine.h"
#include "tests/support/Peer.h"
#include "tests/support/Pty.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferFiles.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFiles.h"

namespace marlin::zmodem {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// A run takes well under a second; a stalled peer must not hold the suite.
constexpr std::chrono::seconds kRunLimit{60};
// lrzsz's own closing exchange can stall long after the files are complete.
constexpr std::chrono::seconds kPeerGrace{2};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes Random(std::size_t size) {
  std::mt19937 random(size);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Every byte value, ZDLE and the flow-control bytes among them, also after "@".
Bytes EveryByteValue() {
  Bytes bytes;
  for (int value = 0; value < 256; ++value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back('@');
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

struct SampleFile {
  std::string name;
  Bytes bytes;
};

const std::vector<SampleFile>& Samples() {
  static const std::vector<SampleFile> samples = {
      {"empty.bin", Pattern(0)},       {"one.bin", Pattern(1)},
      {"s1023.bin", Pattern(1023)},    {"s1024.bin", Pattern(1024)},
      {"s1025.bin", Pattern(1025)},    {"s65537.bin", Pattern(65537)},
      {"random.bin", Random(1 << 20)}, {"values.bin", EveryByteValue()},
  };
  return samples;
}

struct Line {
  test::PseudoTerminal pty;
  test::MachineLine wire;
  explicit Line(test::LineFault fault = {}) : wire(pty.FarEnd(), fault) {}
};

std::vector<fs::path> WriteSamples(const fs::path& folder, const std::vector<SampleFile>& files) {
  std::vector<fs::path> paths;
  for (const SampleFile& file : files) {
    paths.push_back(folder / file.name);
    test::WriteBytes(paths.back(), file.bytes);
  }
  return paths;
}

struct BatchCase {
  const char* name;
  bool marlinSends;
  std::vector<std::string> peerOptions;
};

class ZmodemLrzsz : public ::testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    fs::create_directory(from_);
    fs::create_directory(to_);
  }

  test::TempDir dir_;
  fs::path from_ = dir_.Path() / "from";
  fs::path to_ = dir_.Path() / "to";
};

// Every size in one batch: the empty file, one byte, around a subpacket, past 64 KiB, 1 MiB
// of random bytes, every byte value.
TEST_P(ZmodemLrzsz, BatchArrivesIntact) {
  const BatchCase& c = GetParam();
  const std::vector<fs::path> paths = WriteSamples(from_, Samples());
  Line line;
  std::vector<std::string> command = {c.marlinSends ? "rz" : "sz", "-b", "-q"};
  command.insert(command.end(), c.peerOptions.begin(), c.peerOptions.end());
  if (!c.marlinSends) {
    for (const SampleFile& file : Samples()) command.push_back(file.name);
  }
  test::LinePeer peer(command, line.pty.DevicePath(), c.marlinSends ? to_ : from_);
  xmodem::DiskSendFiles sendFiles(paths);
  DiskReceiveFiles receiveFiles(to_);
  std::unique_ptr<xmodem::Machine> machine;
  if (c.marlinSends) {
    machine = std::make_unique<Sender>(line.wire, sendFiles, Clock::now());
  } else {
    machine = std::make_unique<Receiver>(line.wire, receiveFiles, Clock::now());
  }

  line.wire.Run(*machine, peer, kRunLimit, kPeerGrace);
  const xmodem::Progress& status = machine->Status();
  EXPECT_EQ(status.outcome, Outcome::kDone)
      << "file " << status.fileNumber << ", " << status.bytesDone << " bytes";
  EXPECT_EQ(status.filesDone, Samples().size());
  for (const SampleFile& file : Samples()) {
    EXPECT_EQ(test::ReadBytes(to_ / file.name), file.bytes) << file.name;
  }
  EXPECT_EQ(test::Listing(to_).size(), Samples().size()) << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ZmodemLrzsz,
                         ::testing::Values(BatchCase{"Send", true, {}},
                                           BatchCase{"SendEscapingControls", true, {"-e"}},
                                           BatchCase{"Receive", false, {}},
                                           BatchCase{"ReceiveEscapingControls", false, {"-e"}},
                                           BatchCase{"ReceiveCrc16", false, {"-o"}},
                                           BatchCase{"Receive8kSubpackets", false, {"-8"}},
                                           BatchCase{"ReceiveWindowed", false, {"-w", "4096"}}),
                         [](const auto& info) { return std::string(info.param.name); });

using Kind = test::LineFault::Kind;

// A file of many subpackets; a fault strikes its data some way in.
constexpr std::size_t kFaultFileBytes = 200'000;
constexpr std::size_t kFaultAt = 40'000;

struct FaultCase {
  const char* name;
  bool marlinSends;
  test::LineFault fault;
  bool damagesData;  // else it strikes the answers, which later ones make good
};

class ZmodemLrzszFaults : public ::testing::TestWithParam<FaultCase> {};

// One fault through the line: the receiver asks again from where it holds the file, and the
// file arrives exact.
TEST_P(ZmodemLrzszFaults, RecoversByRepositioning) {
  const FaultCase& c = GetParam();
  test::TempDir dir;
  const Bytes content = Random(kFaultFileBytes);
  test::WriteBytes(dir.Path() / "from.bin", content);
  fs::create_directory(dir.Path() / "to");
  Line line(c.fault);
  const std::vector<std::string> command =
      c.marlinSends ? std::vector<std::string>{"rz", "-b", "-q"}
                    : std::vector<std::string>{"sz", "-b", "-q", "from.bin"};
  test::LinePeer peer(command, line.pty.DevicePath(),
                      c.marlinSends ? dir.Path() / "to" : dir.Path());
  xmodem::DiskSendFiles sendFiles({dir.Path() / "from.bin"});
  DiskReceiveFiles receiveFiles(dir.Path() / "to");
  std::unique_ptr<xmodem::Machine> machine;
  if (c.marlinSends) {
    machine = std::make_unique<Sender>(line.wire, sendFiles, Clock::now());
  } else {
    machine = std::make_unique<Receiver>(line.wire, receiveFiles, Clock::now());
  }

  line.wire.Run(*machine, peer, kRunLimit, kPeerGrace);
  const xmodem::Progress& status = machine->Status();
  EXPECT_EQ(status.outcome, Outcome::kDone);
  if (c.damagesData) {
    EXPECT_GT(status.retries, 0U) << "the fault was struck and repaired";
  }
  EXPECT_EQ(test::ReadBytes(dir.Path() / "to" / "from.bin"), content);
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, ZmodemLrzszFaults,
    ::testing::Values(
        FaultCase{"SendFlippedByte", true, {Kind::kFlipByte, false, kFaultAt}, true},
        FaultCase{"SendDroppedByte", true, {Kind::kDropBytes, false, kFaultAt}, true},
        FaultCase{"SendDroppedBlock", true, {Kind::kDropBytes, false, kFaultAt, 1100}, true},
        FaultCase{
            "SendDuplicatedBlock", true, {Kind::kDuplicateBytes, false, kFaultAt, 1100}, true},
        FaultCase{"SendDroppedAnswer", true, {Kind::kDropBytes, true, 60, 25}, false},
        FaultCase{"ReceiveFlippedByte", false, {Kind::kFlipByte, true, kFaultAt}, true},
        FaultCase{"ReceiveDroppedByte", false, {Kind::kDropBytes, true, kFaultAt}, true},
        FaultCase{"ReceiveDroppedBlock", false, {Kind::kDropBytes, true, kFaultAt, 1100}, true},
        FaultCase{
            "ReceiveDuplicatedBlock", false, {Kind::kDuplicateBytes, true, kFaultAt, 1100}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
  bool marlinSends;
  std::size_t atByte;  // of those the machine has heard
};

// Marlin cancels with the data streaming, either way: the peer stops, and no file of ours
// stays behind. lrzsz's own cancel (on Ctrl-C) does not reach us on a pty, as it discards
// its output as it exits; the pair test shows a cancel from the other end.
TEST(ZmodemLrzszCancel, MarlinCancelsAndThePeerStops) {
  // Marlin sending hears only the answers: a few headers in, the data is streaming.
  const CancelCase cases[] = {{true, 100}, {false, 100'000}};
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.marlinSends ? "Marlin sends" : "Marlin receives");
    test::TempDir dir;
    test::WriteBytes(dir.Path() / "from.bin", Random(1 << 20));
    fs::create_directory(dir.Path() / "to");
    Line line;
    const std::vector<std::string> command =
        c.marlinSends ? std::vector<std::string>{"rz", "-b", "-q"}
                      : std::vector<std::string>{"sz", "-b", "-q", "from.bin"};
    test::LinePeer peer(command, line.pty.DevicePath(),
                        c.marlinSends ? dir.Path() / "to" : dir.Path());
    xmodem::DiskSendFiles sendFiles({dir.Path() / "from.bin"});
    DiskReceiveFiles receiveFiles(dir.Path() / "to");
    std::unique_ptr<xmodem::Machine> machine;
    if (c.marlinSends) {
      machine = std::make_unique<Sender>(line.wire, sendFiles, Clock::now());
    } else {
      machine = std::make_unique<Receiver>(line.wire, receiveFiles, Clock::now());
    }
    line.wire.AtByte(c.atByte, [&] { machine->Cancel(); });
    line.wire.Run(*machine, peer, kRunLimit, std::chrono::seconds(15));

    EXPECT_EQ(machine->Status().outcome, Outcome::kCancelled);
    const std::optional<int> exit = peer.Exited();
    ASSERT_TRUE(exit.has_value()) << "the peer stopped";
    EXPECT_NE(*exit, 0);
    if (!c.marlinSends) {
      EXPECT_TRUE(test::Listing(dir.Path() / "to").empty());
    }
  }
}

// A sender that asks to resume a file the receiver holds in part sends only the rest: the
// part already there is kept as it is (here it differs from the sender's, to show it).
TEST(ZmodemLrzszResume, OnlyTheRestIsSent) {
  // rz continues from the last whole KiB it holds; a part of whole KiB is kept whole.
  constexpr std::size_t kPart = 30 * 1024;
  for (const bool marlinSends : {true, false}) {
    SCOPED_TRACE(marlinSends ? "Marlin sends" : "Marlin receives");
    test::TempDir dir;
    const Bytes content = Random(100'000);
    test::WriteBytes(dir.Path() / "file.bin", content);
    fs::create_directory(dir.Path() / "to");
    Bytes part(kPart, 'x');
    test::WriteBytes(dir.Path() / "to" / "file.bin", part);
    Line line;
    const std::vector<std::string> command =
        marlinSends ? std::vector<std::string>{"rz", "-b", "-q"}
                    : std::vector<std::string>{"sz", "-b", "-q", "-r", "file.bin"};
    test::LinePeer peer(command, line.pty.DevicePath(),
                        marlinSends ? dir.Path() / "to" : dir.Path());
    xmodem::DiskSendFiles sendFiles({dir.Path() / "file.bin"});
    DiskReceiveFiles receiveFiles(dir.Path() / "to");
    std::unique_ptr<xmodem::Machine> machine;
    if (marlinSends) {
      machine = std::make_unique<Sender>(line.wire, sendFiles, Clock::now(), true);
    } else {
      machine = std::make_unique<Receiver>(line.wire, receiveFiles, Clock::now());
    }
    line.wire.Run(*machine, peer, kRunLimit, kPeerGrace);

    EXPECT_EQ(machine->Status().outcome, Outcome::kDone);
    Bytes expected = part;
    expected.insert(expected.end(), content.begin() + kPart, content.end());
    EXPECT_EQ(test::ReadBytes(dir.Path() / "to" / "file.bin"), expected);
    EXPECT_EQ(test::Listing(dir.Path() / "to").size(), 1U);
  }
}

}  // namespace
}  // namespace marlin::zmodem
