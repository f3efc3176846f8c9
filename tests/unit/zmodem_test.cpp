// The ZMODEM machines against each other in memory, on a clock moved by hand: what lrzsz
// cannot be made to do on a pty.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/Zmodem.h"

namespace marlin::zmodem {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One direction of the line: what a machine sends waits here for the other.
class Wire : public xmodem::Sink {
 public:
  void SendBytes(std::span<const std::uint8_t> bytes) override {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  }
  void Report(const xmodem::Progress&) override {}
  Bytes Take() { return std::exchange(pending_, {}); }

 private:
  Bytes pending_;
};

constexpr std::int64_t kSentTime = 1'700'000'000;

class MemorySendFiles : public xmodem::SendFiles {
 public:
  explicit MemorySendFiles(std::vector<std::pair<std::string, Bytes>> files)
      : files_(std::move(files)) {}
  std::size_t Count() const override { return files_.size(); }
  xmodem::FileHeader Open(std::size_t index) override {
    current_ = index;
    offset_ = 0;
    return {files_[index].first, files_[index].second.size(), kSentTime};
  }
  void Read(std::span<std::uint8_t> into) override {
    const Bytes& bytes = files_[current_].second;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset_), into.size(), into.begin());
    offset_ += into.size();
  }

 private:
  std::vector<std::pair<std::string, Bytes>> files_;
  std::size_t current_ = 0;
  std::size_t offset_ = 0;
};

class MemoryReceiveFiles : public ReceiveFiles {
 public:
  class File : public xmodem::IncomingFile {
   public:
    File(MemoryReceiveFiles& files, std::string name) : files_(files), name_(std::move(name)) {}
    void Write(std::span<const std::uint8_t> bytes) override {
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void Commit() override { files_.stored[name_] = bytes_; }

   private:
    MemoryReceiveFiles& files_;
    std::string name_;
    Bytes bytes_;
  };

  std::unique_ptr<xmodem::IncomingFile> Create(const std::string& name,
                                               std::optional<std::int64_t> modified) override {
    times[name] = modified;
    return std::make_unique<File>(*this, name);
  }
  std::uint64_t Present(const std::string&) override { return 0; }
  std::unique_ptr<xmodem::IncomingFile> Continue(const std::string& name,
                                                 std::optional<std::int64_t>) override {
    return Create(name, std::nullopt);
  }

  std::map<std::string, Bytes> stored;
  std::map<std::string, std::optional<std::int64_t>> times;
};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 253);
  return bytes;
}

struct Pair {
  Wire toReceiver;
  Wire toSender;
  MemorySendFiles sendFiles{{{"a.bin", Pattern(300'000)}}};
  MemoryReceiveFiles receiveFiles;
  Clock::time_point now{};
  Sender sender{toReceiver, sendFiles, now};
  Receiver receiver{toSender, receiveFiles, now};

  // Carries the bytes both ways until the line falls quiet; `cancel` runs once, when the
  // receiver holds `cancelAt` bytes.
  void Run(std::function<void()> cancel = {}, std::uint64_t cancelAt = 0) {
    for (;;) {
      const Bytes forward = toReceiver.Take();
      const Bytes back = toSender.Take();
      if (forward.empty() && back.empty()) return;
      if (!receiver.Finished()) receiver.OnBytes(forward, now);
      if (!sender.Finished()) sender.OnBytes(back, now);
      if (cancel && receiver.Status().bytesDone >= cancelAt) std::exchange(cancel, nullptr)();
    }
  }
};

TEST(ZmodemPair, FileArrivesWhole) {
  Pair pair;
  pair.Run();
  EXPECT_EQ(pair.sender.Status().outcome, Outcome::kDone);
  EXPECT_EQ(pair.receiver.Status().outcome, Outcome::kDone);
  EXPECT_EQ(pair.receiveFiles.stored["a.bin"], Pattern(300'000));
}

// The other side's prompt in the same chunk as the end of the exchange is not the transfer's:
// both ends leave it for the screen, the receiver after the sender's "OO", the sender after
// the receiver's ZFIN. The sender's file time reaches the files.
TEST(ZmodemPair, TextAfterTheEndIsLeft) {
  const std::string prompt = "\r\nZRECV fertig\r\nA>";
  const std::string finHeader =
      "\x18"
      "B08";
  Pair pair;
  std::optional<std::size_t> receiverLeft;
  std::optional<std::size_t> senderLeft;
  for (;;) {
    Bytes forward = pair.toReceiver.Take();
    Bytes back = pair.toSender.Take();
    if (forward.empty() && back.empty()) break;
    if (!pair.receiver.Finished()) {
      const bool last = pair.sender.Finished();
      if (last) forward.insert(forward.end(), prompt.begin(), prompt.end());
      const std::size_t taken = pair.receiver.OnBytes(forward, pair.now);
      if (last) receiverLeft = forward.size() - taken;
    }
    if (!pair.sender.Finished()) {
      const bool last =
          pair.receiver.Status().filesDone == 1 &&
          std::search(back.begin(), back.end(), finHeader.begin(), finHeader.end()) != back.end();
      if (last) back.insert(back.end(), prompt.begin(), prompt.end());
      const std::size_t taken = pair.sender.OnBytes(back, pair.now);
      if (last) senderLeft = back.size() - taken;
    }
  }
  EXPECT_EQ(pair.receiver.Status().outcome, Outcome::kDone);
  EXPECT_EQ(pair.sender.Status().outcome, Outcome::kDone);
  EXPECT_EQ(receiverLeft, prompt.size());
  EXPECT_EQ(senderLeft, prompt.size());
  EXPECT_EQ(pair.receiveFiles.times["a.bin"], kSentTime);
  EXPECT_EQ(pair.sender.Status().bytesAll, 300'000U);
  EXPECT_EQ(pair.receiver.Status().bytesAll, 300'000U);
}

// Cancelled with the data streaming, from either end: the other end hears it and stops, and
// nothing is stored.
TEST(ZmodemPair, EitherEndCancelsMidStream) {
  for (const bool receiverCancels : {true, false}) {
    SCOPED_TRACE(receiverCancels ? "the receiver cancels" : "the sender cancels");
    Pair pair;
    xmodem::Machine& canceller =
        receiverCancels ? static_cast<xmodem::Machine&>(pair.receiver) : pair.sender;
    xmodem::Machine& other =
        receiverCancels ? static_cast<xmodem::Machine&>(pair.sender) : pair.receiver;
    pair.Run([&] { canceller.Cancel(); }, 100'000);
    EXPECT_EQ(canceller.Status().outcome, Outcome::kCancelled);
    EXPECT_EQ(other.Status().outcome, Outcome::kCancelledByPeer);
    EXPECT_TRUE(pair.receiveFiles.stored.empty());
  }
}

// Noise that never forms a header must not keep a receiver waiting: its time-outs run as if
// the line were silent, and it gives up.
TEST(ZmodemPair, ReceiverGivesUpThroughNoise) {
  Wire toSender;
  MemoryReceiveFiles files;
  Clock::time_point now{};
  Receiver receiver(toSender, files, now);
  const Bytes noise(10, 0x55);
  const auto end = now + (xmodem::kMaxTries + 2) * xmodem::kTimeout;
  while (!receiver.Finished() && now < end) {
    now += std::chrono::milliseconds(100);
    receiver.OnBytes(noise, now);
    receiver.Tick(now);
  }
  EXPECT_EQ(receiver.Status().outcome, Outcome::kTimedOut);
}

}  // namespace
}  // namespace marlin::zmodem
