// The XMODEM and YMODEM machines against each other on a simulated line with a hand-driven
// clock: faults, silence, cancelling and the names a sender may send.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"

namespace marlin::xmodem {
namespace {

using test::Bytes;
using test::Listing;
using test::ReadBytes;
namespace fs = std::filesystem;

constexpr auto kClockStep = std::chrono::milliseconds(500);
constexpr int kMaxSteps = 100'000;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  return bytes;
}

// One end of the simulated line: what the machine sent, and what it reported.
class End : public Sink {
 public:
  void SendBytes(std::span<const std::uint8_t> bytes) override {
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    sentEver.insert(sentEver.end(), bytes.begin(), bytes.end());
  }
  void Report(const Progress& progress) override { reports.push_back(progress); }

  Bytes pending;
  Bytes sentEver;
  std::vector<Progress> reports;
};

// Files to send with any name; the names need not exist anywhere.
class MemoryFiles : public SendFiles {
 public:
  explicit MemoryFiles(std::vector<std::pair<std::string, Bytes>> files)
      : files_(std::move(files)) {}
  std::size_t Count() const override { return files_.size(); }
  FileHeader Open(std::size_t index) override {
    open_ = index;
    position_ = 0;
    return {files_[index].first, files_[index].second.size(), 0'14'000'000'000};
  }
  void Read(std::span<std::uint8_t> into) override {
    const Bytes& bytes = files_[open_].second;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position_), into.size(), into.begin());
    position_ += into.size();
  }

 private:
  std::vector<std::pair<std::string, Bytes>> files_;
  std::size_t open_ = 0;
  std::size_t position_ = 0;
};

// The line between the two machines. A filter sees every chunk on its way, with the count of
// bytes that went that way before it, and returns what arrives.
using Filter = std::function<Bytes(Bytes chunk, std::size_t before, bool toReceiver)>;

Bytes Unchanged(Bytes chunk, std::size_t, bool) {
  return chunk;
}

struct Line {
  End senderEnd;
  End receiverEnd;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::size_t toReceiver = 0;
  std::size_t toSender = 0;
  // Runs at the given count of bytes the receiver got, once.
  std::size_t actionAt = 0;
  std::function<void()> action;

  // Delivers bytes until both machines have finished and the line is quiet; when nothing
  // is under way, the clock moves on.
  void Run(Machine& sender, Machine& receiver, const Filter& filter = Unchanged) {
    for (int step = 0; step < kMaxSteps; ++step) {
      if (!senderEnd.pending.empty()) {
        Bytes chunk = filter(std::exchange(senderEnd.pending, {}), toReceiver, true);
        toReceiver += chunk.size();
        if (!receiver.Finished()) receiver.OnBytes(chunk, now);
        if (action && toReceiver >= actionAt) std::exchange(action, nullptr)();
      } else if (!receiverEnd.pending.empty()) {
        Bytes chunk = filter(std::exchange(receiverEnd.pending, {}), toSender, false);
        toSender += chunk.size();
        if (!sender.Finished()) sender.OnBytes(chunk, now);
      } else if (sender.Finished() && receiver.Finished()) {
        return;
      } else {
        now += kClockStep;
        sender.Tick(now);
        receiver.Tick(now);
      }
    }
    ADD_FAILURE() << "the transfer never ended";
  }
};

bool Always(const fs::path&) {
  return true;
}

TEST(XmodemFrame, CrcAndSumMatchTheKnownValues) {
  const std::string text = "123456789";
  const Bytes bytes(text.begin(), text.end());
  EXPECT_EQ(Crc16(bytes), 0x31C3);
  EXPECT_EQ(Sum(bytes), static_cast<std::uint8_t>(0x1DD));
}

TEST(YmodemHeader, ReadsWhatItWritesAndToleratesMissingFields) {
  const FileHeader header{"data.bin", 65537, 014'000'000'000};
  const FileHeader back = DecodeHeader(EncodeHeader(header));
  EXPECT_EQ(back.name, "data.bin");
  EXPECT_EQ(back.size, 65537u);
  EXPECT_EQ(back.modified, 014'000'000'000);

  struct Case {
    std::string text;  // block 0's bytes after the name's NUL
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified;
  };
  for (const Case& c : std::vector<Case>{{"", {}, {}},
                                         {"123", 123, {}},
                                         {"123 777", 123, 0777},
                                         {"123 777 100644 0 1 123", 123, 0777},
                                         {"12x3 777", {}, {}},
                                         {"-5", {}, {}},
                                         {"99 89", 99, {}}}) {
    Bytes data(kShortData, 0);
    const std::string block = std::string("f") + '\0' + c.text;
    std::copy(block.begin(), block.end(), data.begin());
    const FileHeader decoded = DecodeHeader(data);
    EXPECT_EQ(decoded.name, "f");
    EXPECT_EQ(decoded.size, c.size) << c.text;
    EXPECT_EQ(decoded.modified, c.modified) << c.text;
  }
}

TEST(YmodemHeader, SafeFileNameKeepsOnlyAPlainName) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"report.txt", "report.txt"},
      {"../../etc/x", "x"},
      {"a/b.txt", "b.txt"},
      {"..\\..\\win.ini", "win.ini"},
      {"/etc/passwd", "passwd"},
      {"a\x07"
       "b\x1b[2J",
       "a_b_[2J"},
      {"CON", "_CON"},
      {"con", "_con"},
      {"nul.txt", "_nul.txt"},
      {"COM1", "_COM1"},
      {"LPT9.log", "_LPT9.log"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"c:x", "c_x"},
      {"what?.txt", "what_.txt"},
      {"CON.", "_CON"},
      {"name. ", "name"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"dir/", std::nullopt},
      {"", std::nullopt},
      {std::string(300, 'a'), std::string(kMaxSafeNameBytes, 'a')},
      {"\xDC"
       "bung.txt",
       "\xC3\x9C"
       "bung.txt"},
      {"abc\xE2\x80\xAEtxt.exe", "abctxt.exe"},
      {"l\xE2\x81\xA6r\xE2\x80\x8F.txt", "lr.txt"},
      {"c1\xC2\x85.txt", "c1_.txt"},
  };
  for (const auto& [sent, stored] : cases) EXPECT_EQ(SafeFileName(sent), stored) << sent;
}

bool ValidUtf8(std::string_view text) {
  std::size_t follow = 0;
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (follow > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --follow;
    } else if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
    } else if (b >= 0x80) {
      return false;
    }
  }
  return follow == 0;
}

// Long names are cut where a character ends, keep their extension, never end in a blank or
// a dot, and leave room for "(n)" and a temporary suffix.
TEST(YmodemHeader, SafeFileNameCutsLongNamesCleanly) {
  const std::vector<std::string> sent = {
      std::string(254, 'a') + " b",
      std::string(254, 'a') + "\xC3\xA4",
      std::string(kMaxSafeNameBytes - 1, 'a') + "\xC3\xA4.txt",
      std::string(kMaxSafeNameBytes - 5, 'a') + " .. .txt",
      std::string(kMaxSafeNameBytes - 1, 'a') + " " + std::string(40, 'b'),
      std::string(300, 'a') + ".txt",
      "CON" + std::string(300, ' ') + "x",
  };
  for (const std::string& name : sent) {
    const std::optional<std::string> safe = SafeFileName(name);
    ASSERT_TRUE(safe.has_value()) << name;
    EXPECT_LE(safe->size(), kMaxSafeNameBytes) << name;
    EXPECT_TRUE(ValidUtf8(*safe)) << *safe;
    EXPECT_NE(safe->back(), ' ') << *safe;
    EXPECT_NE(safe->back(), '.') << *safe;
    if (name.ends_with(".txt")) {
      EXPECT_TRUE(safe->ends_with(".txt")) << *safe;
    }
  }
  EXPECT_EQ(SafeFileName("CON" + std::string(300, ' ') + "x"), "_CON");
}

// A name with nothing usable is still shown cleaned: no control byte reaches the status line.
TEST(YmodemHeader, ShownNameIsCleanedAsTheStoredOne) {
  EXPECT_EQ(ShownFileName("\x1b[2J\x07\r\nEVIL/"), "_[2J___EVIL/");
  EXPECT_EQ(ShownFileName("a/b.txt"), "b.txt");
  EXPECT_EQ(ShownFileName("x\xE2\x80\xAE.txt"), "x.txt");
  EXPECT_EQ(ShownFileName(".."), "..");
}

struct Variant {
  const char* name;
  Protocol protocol;
  Check check;
};

constexpr Variant kVariants[] = {
    {"XmodemSum", Protocol::kXmodem, Check::kSum},
    {"XmodemCrc", Protocol::kXmodem, Check::kCrc16},
    {"Ymodem", Protocol::kYmodem, Check::kCrc16},
};

// A fault on the line, struck once at the given count of bytes in its direction.
struct FaultCase {
  const char* name;
  bool toReceiver;
  std::size_t at;
  std::function<Bytes(Bytes chunk, std::size_t offset)> strike;  // offset within the chunk
  bool recovers;
};

Bytes Flip(Bytes chunk, std::size_t offset) {
  chunk[offset] ^= 0x40;
  return chunk;
}
Bytes DropOne(Bytes chunk, std::size_t offset) {
  chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(offset));
  return chunk;
}
Bytes DropAll(Bytes, std::size_t) {
  return {};
}
Bytes Twice(Bytes chunk, std::size_t) {
  chunk.insert(chunk.end(), chunk.begin(), chunk.end());
  return chunk;
}
Bytes Noise(Bytes chunk, std::size_t) {
  const Bytes noise = {0x00, kSoh, 0x41, 0x7F, 'C'};
  chunk.insert(chunk.begin(), noise.begin(), noise.end());
  return chunk;
}

const std::vector<FaultCase>& FaultCases() {
  static const std::vector<FaultCase> cases = {
      {"FlippedDataByte", true, 700, Flip, true},
      {"FlippedBlockNumber", true, 1, Flip, true},
      {"DroppedDataByte", true, 700, DropOne, true},
      {"DroppedBlock", true, 600, DropAll, true},
      {"DroppedEndOfFile", true, 0, nullptr, true},  // filled in by the test: the last EOT
      {"RepeatedBlock", true, 600, Twice, true},
      {"DuplicatedAck", false, 3, Twice, true},
      {"LostAck", false, 3, DropAll, true},
      {"FlippedAck", false, 3, Flip, true},
      {"LostAnswerToFirstBlock", false, 1, DropAll, true},
      {"NoiseBeforeBlock", true, 600, Noise, true},
  };
  return cases;
}

class MachineFaults : public ::testing::TestWithParam<std::tuple<Variant, FaultCase>> {};

TEST_P(MachineFaults, TransferRecoversWithTheFileIntact) {
  const auto& [variant, fault] = GetParam();
  test::TempDir dir;
  const Bytes content = Pattern(3000);
  MemoryFiles files({{"f.bin", content}});
  DiskReceiveFiles store = variant.protocol == Protocol::kXmodem
                               ? DiskReceiveFiles::ToFile(dir.Path() / "f.bin", Always)
                               : DiskReceiveFiles::IntoFolder(dir.Path(), Always);
  Line line;
  Sender sender(variant.protocol, line.senderEnd, files, line.now);
  Receiver receiver(variant.protocol, line.receiverEnd, store, line.now, variant.check);
  bool struck = false;
  const auto filter = [&](Bytes chunk, std::size_t before, bool toReceiver) {
    if (struck || toReceiver != fault.toReceiver) return chunk;
    if (fault.strike == nullptr) {  // the sender's first EOT
      if (chunk.size() != 1 || chunk[0] != kEot) return chunk;
      struck = true;
      return Bytes{};
    }
    if (before + chunk.size() <= fault.at) return chunk;
    struck = true;
    return fault.strike(std::move(chunk), fault.at > before ? fault.at - before : 0);
  };
  line.Run(sender, receiver, filter);

  EXPECT_TRUE(struck);
  EXPECT_EQ(sender.Status().outcome, Outcome::kDone);
  EXPECT_EQ(receiver.Status().outcome, Outcome::kDone);
  Bytes expected = content;
  if (variant.protocol == Protocol::kXmodem) expected.resize(24 * kShortData, kPad);
  EXPECT_EQ(ReadBytes(dir.Path() / "f.bin"), expected);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"f.bin"});
}

INSTANTIATE_TEST_SUITE_P(Faults, MachineFaults,
                         ::testing::Combine(::testing::ValuesIn(kVariants),
                                            ::testing::ValuesIn(FaultCases())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// Receivers clear their input right after they ask with "C" for a file or its data, so what
// arrives in that instant is lost: the sender's answer waits a moment, and nothing needs
// to be sent twice.
TEST(MachineTiming, AnswerToARequestSurvivesTheReceiversPurge) {
  for (const Variant& variant : kVariants) {
    test::TempDir dir;
    MemoryFiles files({{"f.bin", Pattern(3000)}, {"g.bin", Pattern(200)}});
    DiskReceiveFiles store = variant.protocol == Protocol::kXmodem
                                 ? DiskReceiveFiles::ToFile(dir.Path() / "f.bin", Always)
                                 : DiskReceiveFiles::IntoFolder(dir.Path(), Always);
    Line line;
    Sender sender(variant.protocol, line.senderEnd, files, line.now);
    Receiver receiver(variant.protocol, line.receiverEnd, store, line.now, variant.check);
    std::optional<Clock::time_point> askedAt;
    const auto start = line.now;
    line.Run(sender, receiver, [&](Bytes chunk, std::size_t, bool toReceiver) {
      if (!toReceiver) {
        if (std::find(chunk.begin(), chunk.end(), kCrcRequest) != chunk.end()) {
          askedAt = line.now;
        }
        return chunk;
      }
      return askedAt == line.now ? Bytes{} : chunk;
    });

    EXPECT_EQ(sender.Status().outcome, Outcome::kDone) << variant.name;
    EXPECT_EQ(receiver.Status().outcome, Outcome::kDone) << variant.name;
    EXPECT_EQ(receiver.Status().retries, 0u) << variant.name;
    EXPECT_LT(line.now - start, kTimeout) << "nothing waited for a time-out: " << variant.name;
  }
}

// A peer that never answers: each side gives up after its retries, with CAN, and the
// receiver leaves no file behind.
TEST(MachineSilence, EachSideTimesOutAlone) {
  for (const Variant& variant : kVariants) {
    test::TempDir dir;
    MemoryFiles files({{"f.bin", Pattern(500)}});
    DiskReceiveFiles store = DiskReceiveFiles::IntoFolder(dir.Path(), Always);
    Line line;
    Sender sender(variant.protocol, line.senderEnd, files, line.now);
    Receiver receiver(variant.protocol, line.receiverEnd, store, line.now, variant.check);
    const auto start = line.now;
    line.Run(sender, receiver, [](Bytes, std::size_t, bool) { return Bytes{}; });

    for (const Machine* machine :
         {static_cast<Machine*>(&sender), static_cast<Machine*>(&receiver)}) {
      EXPECT_EQ(machine->Status().outcome, Outcome::kTimedOut) << variant.name;
      EXPECT_EQ(machine->Status().retries, static_cast<std::size_t>(kMaxTries + 1));
    }
    EXPECT_GE(line.now - start, kTimeout * kMaxTries) << variant.name;
    const Bytes tail(kCancelBytes, kCan);
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), line.senderEnd.sentEver.rbegin()));
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), line.receiverEnd.sentEver.rbegin()));
    EXPECT_TRUE(Listing(dir.Path()).empty()) << variant.name;
  }
}

// A sender that never answers "C": after three requests the receiver asks with NAK and gets
// the file with sums.
TEST(MachineSilence, ReceiverFallsBackToSumsWhenCrcGoesUnanswered) {
  test::TempDir dir;
  MemoryFiles files({{"f.bin", Pattern(300)}});
  DiskReceiveFiles store = DiskReceiveFiles::ToFile(dir.Path() / "f.bin", Always);
  Line line;
  Sender sender(Protocol::kXmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kXmodem, line.receiverEnd, store, line.now);
  line.Run(sender, receiver, [](Bytes chunk, std::size_t, bool toReceiver) {
    if (!toReceiver) std::erase(chunk, kCrcRequest);
    return chunk;
  });

  EXPECT_EQ(receiver.Status().outcome, Outcome::kDone);
  const Bytes& asked = line.receiverEnd.sentEver;
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(Bytes(asked.begin(), asked.begin() + 4), (Bytes{'C', 'C', 'C', kNak}));
  EXPECT_EQ(line.senderEnd.sentEver[kHeadBytes + kShortData + 1], kSoh)
      << "the first block carries a one-byte sum";
  Bytes expected = Pattern(300);
  expected.resize(3 * kShortData, kPad);
  EXPECT_EQ(ReadBytes(dir.Path() / "f.bin"), expected);
}

// Either side ends the transfer with CAN; the other stops at once and no partial file stays.
TEST(MachineCancel, EitherSideEndsTheTransferAndNoFileStays) {
  for (const Variant& variant : kVariants) {
    for (const bool senderCancels : {true, false}) {
      test::TempDir dir;
      MemoryFiles files({{"a.bin", Pattern(5000)}, {"b.bin", Pattern(10)}});
      DiskReceiveFiles store = variant.protocol == Protocol::kXmodem
                                   ? DiskReceiveFiles::ToFile(dir.Path() / "a.bin", Always)
                                   : DiskReceiveFiles::IntoFolder(dir.Path(), Always);
      Line line;
      Sender sender(variant.protocol, line.senderEnd, files, line.now);
      Receiver receiver(variant.protocol, line.receiverEnd, store, line.now, variant.check);
      Machine& canceller = senderCancels ? static_cast<Machine&>(sender) : receiver;
      Machine& other = senderCancels ? static_cast<Machine&>(receiver) : sender;
      line.actionAt = 2000;
      line.action = [&] { canceller.Cancel(); };
      line.Run(sender, receiver);

      EXPECT_EQ(canceller.Status().outcome, Outcome::kCancelled) << variant.name;
      EXPECT_EQ(other.Status().outcome, Outcome::kCancelledByPeer) << variant.name;
      EXPECT_TRUE(Listing(dir.Path()).empty()) << variant.name;
    }
  }
}

// A receiver that flushes its input after each answer can throw our cancel away with it
// and ask for the block again: it hears the cancel again, a few times and only for a NAK.
TEST(MachineCancel, ARequestAfterTheCancelHearsItAgain) {
  const Bytes cancel(kCancelBytes, kCan);
  const Bytes nak{kNak};
  const Bytes text{'C', '>', ' '};
  struct Case {
    const char* name;
    bool cancelled;  // ended by us; else by the peer
    std::vector<Bytes> heard;
    std::size_t cancelsAfter;
  };
  const std::vector<Case> cases = {
      {"one request", true, {nak}, 1},
      {"text is no request", true, {text}, 0},
      {"bounded", true, {nak, nak, nak, nak, nak}, 3},
      {"the peer's own cancel is not answered", false, {nak}, 0},
  };
  for (const Case& c : cases) {
    MemoryFiles files({{"a.bin", Pattern(5000)}});
    End end;
    Sender sender(Protocol::kXmodem, end, files, Clock::now());
    sender.OnBytes(Bytes{kCrcRequest}, Clock::now());
    if (c.cancelled) {
      sender.Cancel();
    } else {
      sender.OnBytes(Bytes{kCan, kCan}, Clock::now());
    }
    ASSERT_TRUE(sender.Finished()) << c.name;
    end.pending.clear();
    for (const Bytes& bytes : c.heard) sender.HeardAfterEnd(bytes);
    Bytes expected;
    for (std::size_t i = 0; i < c.cancelsAfter; ++i) {
      expected.insert(expected.end(), cancel.begin(), cancel.end());
    }
    EXPECT_EQ(end.pending, expected) << c.name;
  }
}

TEST(MachineCancel, LineLostEndsSilentlyAndLeavesNoFile) {
  test::TempDir dir;
  MemoryFiles files({{"a.bin", Pattern(5000)}});
  DiskReceiveFiles store = DiskReceiveFiles::IntoFolder(dir.Path(), Always);
  Line line;
  Sender sender(Protocol::kYmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kYmodem, line.receiverEnd, store, line.now);
  std::size_t sentBefore = 0;
  line.actionAt = 2000;
  line.action = [&] {
    sentBefore = line.receiverEnd.sentEver.size();
    receiver.LineLost();
    sender.LineLost();
  };
  line.Run(sender, receiver);

  EXPECT_EQ(receiver.Status().outcome, Outcome::kLineLost);
  EXPECT_EQ(line.receiverEnd.sentEver.size(), sentBefore) << "nothing goes to a lost line";
  EXPECT_TRUE(Listing(dir.Path()).empty());
}

// Names a target may send, each stored as a plain name inside the chosen folder.
TEST(YmodemNames, EveryNameIsStoredInsideTheFolder) {
  test::TempDir dir;
  const fs::path folder = dir.Path() / "in";
  fs::create_directory(folder);
  const std::vector<std::pair<std::string, std::string>> names = {
      {"../../etc/x", "x"},
      {"CON", "_CON"},
      {"a/b.txt", "b.txt"},
      {"bell\x07"
       "esc\x1b"
       "nl\n",
       "bell_esc_nl_"},
  };
  std::vector<std::pair<std::string, Bytes>> sent;
  for (std::size_t i = 0; i < names.size(); ++i) sent.push_back({names[i].first, Pattern(100 + i)});
  sent.push_back({"..", Pattern(7)});  // nothing usable: received and dropped
  MemoryFiles files(sent);
  DiskReceiveFiles store = DiskReceiveFiles::IntoFolder(folder, Always);
  Line line;
  Sender sender(Protocol::kYmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kYmodem, line.receiverEnd, store, line.now);
  line.Run(sender, receiver);

  EXPECT_EQ(receiver.Status().outcome, Outcome::kDone);
  EXPECT_EQ(receiver.Status().filesDone, names.size());
  EXPECT_EQ(receiver.Status().filesSkipped, 1u);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadBytes(folder / names[i].second), Pattern(100 + i)) << names[i].second;
    expected.push_back(names[i].second);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(folder), expected);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"in"});
}

// An existing file is replaced only when the user says so; a "no" drops that file and the
// batch goes on.
TEST(YmodemNames, ExistingFileIsReplacedOnlyWhenAllowed) {
  for (const bool allow : {false, true}) {
    test::TempDir dir;
    test::WriteText(dir.Path() / "old.txt", "keep me");
    std::vector<fs::path> asked;
    DiskReceiveFiles store = DiskReceiveFiles::IntoFolder(dir.Path(), [&](const fs::path& p) {
      asked.push_back(p);
      return allow;
    });
    MemoryFiles files({{"old.txt", Pattern(40)}, {"new.txt", Pattern(50)}});
    Line line;
    Sender sender(Protocol::kYmodem, line.senderEnd, files, line.now);
    Receiver receiver(Protocol::kYmodem, line.receiverEnd, store, line.now);
    line.Run(sender, receiver);

    EXPECT_EQ(receiver.Status().outcome, Outcome::kDone);
    EXPECT_EQ(asked, std::vector<fs::path>{dir.Path() / "old.txt"});
    const Bytes sent = Pattern(40);
    const std::string old = allow ? std::string(sent.begin(), sent.end()) : "keep me";
    const Bytes oldBytes = ReadBytes(dir.Path() / "old.txt");
    EXPECT_EQ(std::string(oldBytes.begin(), oldBytes.end()), old);
    EXPECT_EQ(ReadBytes(dir.Path() / "new.txt"), Pattern(50));
    EXPECT_EQ(receiver.Status().filesSkipped, allow ? 0u : 1u);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"new.txt", "old.txt"}));
  }
}

// Received without asking: what is there stays, the new file takes the first free name.
TEST(YmodemNames, ExistingFileStaysAndTheNewOneTakesAFreeName) {
  test::TempDir dir;
  test::WriteText(dir.Path() / "old.txt", "keep me");
  test::WriteText(dir.Path() / "old(1).txt", "and me");
  DiskReceiveFiles store = DiskReceiveFiles::BesideExisting(dir.Path());
  MemoryFiles files({{"old.txt", Pattern(40)}, {"new.txt", Pattern(50)}});
  Line line;
  Sender sender(Protocol::kYmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kYmodem, line.receiverEnd, store, line.now);
  line.Run(sender, receiver);

  EXPECT_EQ(receiver.Status().outcome, Outcome::kDone);
  EXPECT_EQ(receiver.Status().filesDone, 2u);
  const Bytes kept = ReadBytes(dir.Path() / "old.txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  EXPECT_EQ(ReadBytes(dir.Path() / "old(2).txt"), Pattern(40));
  EXPECT_EQ(ReadBytes(dir.Path() / "new.txt"), Pattern(50));
  ASSERT_EQ(store.RenamedFiles().size(), 1u);
  EXPECT_EQ(store.RenamedFiles()[0].sentAs, "old.txt");
  EXPECT_EQ(store.RenamedFiles()[0].storedAs, dir.Path() / "old(2).txt");
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"new.txt", "old(1).txt", "old(2).txt", "old.txt"}));
  // Both carry the time their block 0 gave.
  const auto sent = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(0'14'000'000'000)));
  EXPECT_EQ(fs::last_write_time(dir.Path() / "new.txt"), sent);
  EXPECT_EQ(fs::last_write_time(dir.Path() / "old(2).txt"), sent);
}

// Noise that never stops after a damaged block: the receiver still answers, counts the error
// and gives up in bounded time instead of waiting for a quiet that never comes.
TEST(MachineSilence, NoiseAfterADamagedBlockIsBounded) {
  for (const auto gap : {std::chrono::milliseconds(100), std::chrono::milliseconds(900)}) {
    test::TempDir dir;
    DiskReceiveFiles store = DiskReceiveFiles::ToFile(dir.Path() / "f.bin", Always);
    End end;
    auto now = Clock::time_point{} + std::chrono::hours(1);
    const auto start = now;
    Receiver receiver(Protocol::kXmodem, end, store, now);
    receiver.OnBytes(Bytes{kSoh}, now);
    const Bytes noise(10, 0x55);
    while (!receiver.Finished() && now - start < std::chrono::hours(24)) {
      now += gap;
      receiver.OnBytes(noise, now);
      receiver.Tick(now);
    }
    EXPECT_TRUE(receiver.Finished()) << gap.count();
    EXPECT_LT(now - start, std::chrono::minutes(5)) << gap.count();
    EXPECT_NE(std::find(end.sentEver.begin(), end.sentEver.end(), kNak), end.sentEver.end());
    EXPECT_GE(receiver.Status().errors, 1u);
    EXPECT_TRUE(Listing(dir.Path()).empty());
  }
}

// Names at the system's limit: the temporary file, and "(n)" for a taken name, still fit,
// and the whole batch arrives.
TEST(YmodemNames, LongNamesArriveEvenWhenTaken) {
  test::TempDir dir;
  std::vector<std::pair<std::string, Bytes>> sent;
  for (const std::size_t length : {240, 244, 251, 255}) {
    const std::string name = std::string(length - 4, 'n') + ".bin";
    sent.push_back({name, Pattern(length)});
    sent.push_back({name, Pattern(length + 1)});
  }
  MemoryFiles files(sent);
  DiskReceiveFiles store = DiskReceiveFiles::BesideExisting(dir.Path());
  Line line;
  Sender sender(Protocol::kYmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kYmodem, line.receiverEnd, store, line.now);
  line.Run(sender, receiver);

  EXPECT_EQ(receiver.Status().outcome, Outcome::kDone) << receiver.Status().error;
  EXPECT_EQ(receiver.Status().filesDone, sent.size());
  const std::vector<std::string> stored = Listing(dir.Path());
  EXPECT_EQ(stored.size(), sent.size());
  for (const std::string& name : stored) EXPECT_TRUE(name.ends_with(".bin")) << name;
}

// A dangling link under the sent name is a taken name: nothing is written through it.
TEST(YmodemNames, DanglingLinkIsATakenName) {
  test::TempDir dir;
  fs::create_directory(dir.Path() / "in");
  std::error_code linked;
  fs::create_symlink(dir.Path() / "target.bin", dir.Path() / "in" / "x.bin", linked);
  // The Windows build's library makes no links.
  if (linked) GTEST_SKIP() << "no symbolic link: " << linked.message();
  DiskReceiveFiles store = DiskReceiveFiles::BesideExisting(dir.Path() / "in");
  MemoryFiles files({{"x.bin", Pattern(300)}, {"y.bin", Pattern(30)}});
  Line line;
  Sender sender(Protocol::kYmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kYmodem, line.receiverEnd, store, line.now);
  line.Run(sender, receiver);

  EXPECT_EQ(receiver.Status().outcome, Outcome::kDone) << receiver.Status().error;
  EXPECT_EQ(ReadBytes(dir.Path() / "in" / "x(1).bin"), Pattern(300));
  EXPECT_EQ(ReadBytes(dir.Path() / "in" / "y.bin"), Pattern(30));
  EXPECT_FALSE(fs::exists(dir.Path() / "target.bin"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "in" / "x.bin"));
}

// A block number that is neither the next nor a repeat means the two sides lost step: the
// receiver cancels rather than write the wrong bytes.
TEST(MachineFaultsFatal, BlockOutOfStepCancels) {
  test::TempDir dir;
  MemoryFiles files({{"f.bin", Pattern(2000)}});
  DiskReceiveFiles store = DiskReceiveFiles::ToFile(dir.Path() / "f.bin", Always);
  Line line;
  Sender sender(Protocol::kXmodem, line.senderEnd, files, line.now);
  Receiver receiver(Protocol::kXmodem, line.receiverEnd, store, line.now);
  int blocks = 0;
  line.Run(sender, receiver, [&](Bytes chunk, std::size_t, bool toReceiver) {
    // The third block never arrives, though its sender heard an ACK for it.
    if (toReceiver && chunk.size() > 1 && ++blocks == 3) {
      line.receiverEnd.SendBytes(Bytes{kAck});
      return Bytes{};
    }
    return chunk;
  });

  EXPECT_EQ(receiver.Status().outcome, Outcome::kOutOfStep);
  EXPECT_EQ(sender.Status().outcome, Outcome::kCancelledByPeer);
  EXPECT_TRUE(Listing(dir.Path()).empty());
}

}  // namespace
}  // namespace marlin::xmodem
