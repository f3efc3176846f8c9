#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/XmodemFrame.h"
#include "transfer/YmodemHeader.h"

// XMODEM and its batch form YMODEM, both ways, as state machines with the line, the clock
// and the files handed in. They are driven from one thread: OnBytes with what the line
// brought, Tick for the time-outs, Cancel and LineLost from the session. Each block is
// answered inside OnBytes, so a transfer runs at the line's pace, not at a timer's.
namespace marlin::xmodem {

using Clock = std::chrono::steady_clock;

// The waits and retries that the common receivers and senders use, so either side gives up
// at about the time its peer does.
inline constexpr std::chrono::seconds kTimeout{10};
inline constexpr int kMaxTries = 10;
// Within a block the bytes come back to back; a gap this long means the rest was lost.
inline constexpr std::chrono::seconds kGapTimeout{1};
// Noise after a damaged block is waited out at most this long: the answer then goes anyway,
// and counts as an error, so a line that never falls quiet still ends the transfer.
inline constexpr std::chrono::seconds kLongestPurge{3};
// A receiver clears what it has received right after it asks for a file or its data, so a
// block that answers at once can be thrown away unseen; the answer waits this long (at the
// next Tick after it). On a real line the block is still on its way then anyway.
inline constexpr std::chrono::milliseconds kRequestSettle{10};
// A receiver that gets no block after this many requests for CRC asks for the sum instead.
inline constexpr int kCrcRequests = 3;
// Sent to cancel: more than the two a peer needs, as a lost byte must not keep it going.
inline constexpr std::size_t kCancelBytes = 8;

enum class Protocol : std::uint8_t { kXmodem, kYmodem, kZmodem };

enum class Outcome : std::uint8_t {
  kRunning,
  kDone,
  kCancelled,        // Cancel() here
  kCancelledByPeer,  // CAN CAN from the other side
  kTimedOut,         // the other side stayed silent through every retry
  kTooManyErrors,    // every retry of one block failed
  kOutOfStep,        // a block number that is neither the next nor a repeat
  kShortFile,        // the sender ended a file before the size its header gave
  kLineLost,
  kFileError,
};

// What the window shows: one report after every block, file and end.
struct Progress {
  Protocol protocol = Protocol::kXmodem;
  bool sending = false;
  std::string fileName;                        // the file in transfer, as the peer names it
  std::size_t fileNumber = 0;                  // counted from 1; 0 before the first
  std::size_t fileCount = 0;                   // files to send; 0 when receiving (the peer decides)
  std::uint64_t bytesDone = 0;                 // of the current file
  std::optional<std::uint64_t> bytesTotal;     // of the current file, where known
  std::size_t filesDone = 0;                   // completed and, when receiving, stored
  std::size_t filesSkipped = 0;                // received files the user chose not to store
  std::uint64_t bytesAll = 0;                  // file bytes over the whole transfer
  std::optional<std::uint64_t> bytesAllTotal;  // of the whole batch, where known (sending)
  std::size_t retries = 0;                     // blocks or requests sent again
  std::size_t errors = 0;                      // damaged blocks, and refusals from the other side
  Clock::time_point started{};                 // when the other side first sent anything
  Clock::time_point lastHeard{};               // when it last did, or the transfer started
  Clock::time_point deadline{};                // when the current wait runs out
  Outcome outcome = Outcome::kRunning;
  std::string error;  // the file error's text
};

// The line and the status line.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void SendBytes(std::span<const std::uint8_t> bytes) = 0;
  virtual void Report(const Progress& progress) = 0;
};

// The files to send, one after another. Open and Read throw IoError.
class SendFiles {
 public:
  virtual ~SendFiles() = default;
  virtual std::size_t Count() const = 0;
  // Opens file `index` (counted from 0) for Read; the header's name is a plain file name.
  virtual FileHeader Open(std::size_t index) = 0;
  // Fills `into` with the open file's next bytes.
  virtual void Read(std::span<std::uint8_t> into) = 0;
  // The bytes of all files together, where known before they are opened.
  virtual std::optional<std::uint64_t> TotalBytes() const { return std::nullopt; }
};

// One received file. Destroyed without Commit, it leaves nothing under its final name.
class IncomingFile {
 public:
  virtual ~IncomingFile() = default;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;  // throws IoError
  virtual void Commit() = 0;                                    // throws IoError
};

// A received file stored under another name than the one it was sent with.
struct RenamedFile {
  std::string sentAs;  // the safe form of the sent name
  std::filesystem::path storedAs;
};

// Where received files go. `name` is what SafeFileName made of the sent one (YMODEM), or
// empty (XMODEM, where the user named the file beforehand); `modified` is the sender's time
// of the file (seconds since 1970), where it sent one. nullptr: the user declined it (an
// existing file not to be replaced); the file is then received and dropped. Throws IoError.
// It is called on the thread that drives the receiver and may wait for an answer.
class ReceiveFiles {
 public:
  virtual ~ReceiveFiles() = default;
  virtual std::unique_ptr<IncomingFile> Create(const std::string& name,
                                               std::optional<std::int64_t> modified) = 0;
  // The files stored so far under a free name in place of the sent one.
  virtual std::vector<RenamedFile> RenamedFiles() const { return {}; }
};

// What the sender and the receiver share: the line, the report, the deadline, the cancel.
class Machine {
 public:
  Machine(Protocol protocol, bool sending, Sink& sink);
  virtual ~Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Takes what the line brought; returns how many bytes from the front were the transfer's.
  // The transfer ends with the byte that finishes it, and what follows it in the same
  // chunk (the other side's prompt, say) is not its own.
  std::size_t OnBytes(std::span<const std::uint8_t> bytes, Clock::time_point now);
  virtual void Tick(Clock::time_point now) = 0;
  // Ends the transfer here, with CAN to the other side.
  void Cancel();
  // The line is gone: ends the transfer without a word to the other side.
  void LineLost();
  // What the line brought after the end. A receiver that flushes its input after each
  // answer may have thrown our cancel away with the block before it and asks again with
  // a NAK: it hears the cancel again, kCancelRepeats times at most.
  void HeardAfterEnd(std::span<const std::uint8_t> bytes);
  bool Finished() const { return progress_.outcome != Outcome::kRunning; }
  const Progress& Status() const { return progress_; }

 protected:
  void Send(std::span<const std::uint8_t> bytes);
  void SendByte(std::uint8_t byte);
  void Report();
  // Ends the transfer; the other side hears CAN unless it ended it or the line is gone.
  void Finish(Outcome outcome, std::string error = {});
  // Counts CAN bytes in a row where a control byte is due; true at the second.
  bool PeerCancels(std::uint8_t byte);
  // Counts a retry of the current step; false (and the transfer ended) past the limit.
  bool Retry(Outcome whenExhausted);
  void Progressed() { tries_ = 0; }
  // Runs a step on the files; a failure, the system's path errors among them, ends the
  // transfer with a file error. True when it succeeded.
  bool FileStep(const std::function<void()>& step);
  virtual void Release() {}
  virtual std::size_t Take(std::span<const std::uint8_t> bytes, Clock::time_point now) = 0;

  Progress progress_;

 private:
  void SendCancel();

  static constexpr int kCancelRepeats = 3;

  Sink& sink_;
  int tries_ = 0;
  int cancels_ = 0;
  bool cancelSent_ = false;
  int cancelRepeats_ = 0;
};

enum class BlockSize : std::uint8_t {
  kShort,  // XMODEM's 128 bytes
  kLong,   // 1024 bytes where the receiver asked for CRC-16 (XMODEM-1K; YMODEM always)
};

class Sender : public Machine {
 public:
  // Waits for the receiver's "C" (CRC-16) or NAK (sum) to start.
  Sender(Protocol protocol, Sink& sink, SendFiles& files, Clock::time_point now,
         BlockSize blocks = BlockSize::kShort);

  void Tick(Clock::time_point now) override;

 private:
  std::size_t Take(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
  enum class State : std::uint8_t {
    kWaitStart,   // for the receiver's request of a file (YMODEM) or of the data (XMODEM)
    kWaitHeader,  // block 0 is out
    kWaitData,    // block 0 was acknowledged; for the request of the data
    kWaitBlock,   // a data block is out
    kWaitEot,     // EOT is out
    kWaitEnd,     // the empty block 0 is out
  };

  void OnByte(std::uint8_t byte, Clock::time_point now);
  void OnStartRequest(std::uint8_t byte, Clock::time_point now);
  void AnswerRequest(Clock::time_point now);
  void OnAnswer(std::uint8_t byte, Clock::time_point now);
  void Acknowledged(Clock::time_point now);
  // Opens the next file; false when none is left or it cannot be opened (then Finished).
  bool OpenNext(FileHeader& header);
  void SendHeader(const FileHeader& header, Clock::time_point now);
  void SendNextBlock(Clock::time_point now);
  void SendEot(Clock::time_point now);
  void Transmit(Clock::time_point now);

  SendFiles& files_;
  bool longBlocks_;
  State state_ = State::kWaitStart;
  Check check_ = Check::kCrc16;
  std::vector<std::uint8_t> frame_;  // what is out and is sent again on NAK or time-out
  std::vector<std::uint8_t> data_;
  std::uint8_t number_ = 1;
  std::size_t nextFile_ = 0;
  std::uint64_t left_ = 0;      // bytes of the current file not yet in a block
  std::size_t frameBytes_ = 0;  // file bytes in the block that is out
  // The block out answers a request: a request that follows it at once was sent before it
  // arrived and asks for nothing.
  bool answeredRequest_ = false;
  Clock::time_point sentAt_{};
  bool transmitted_ = false;                      // something went out during the current OnBytes
  std::optional<Clock::time_point> requestedAt_;  // a request waits for its answer
};

class Receiver : public Machine {
 public:
  // Asks for CRC-16 at once ("C"), or for the sum (NAK) when `check` is kSum.
  Receiver(Protocol protocol, Sink& sink, ReceiveFiles& files, Clock::time_point now,
           Check check = Check::kCrc16);

  void Tick(Clock::time_point now) override;

 private:
  std::size_t Take(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
  void EndPurge(Clock::time_point now);
  enum class State : std::uint8_t {
    kInviting,  // "C" or NAK is out; no block yet
    kBetween,   // waiting for the next block, EOT or, in YMODEM, block 0
    kInBlock,   // a block is coming in
    kPurging,   // a bad block: waiting for the line to fall silent before NAK
  };

  void OnControl(std::uint8_t byte, Clock::time_point now);
  std::uint8_t InviteByte() const;
  void OnBlock(Clock::time_point now);
  void OnHeader(Clock::time_point now);
  void OnData(Clock::time_point now);
  void OnEot(Clock::time_point now);
  void EndFile(Clock::time_point now);
  void Invite(Clock::time_point now);
  void Acknowledge(Clock::time_point now);
  bool CreateFile(const std::string& name, std::optional<std::int64_t> modified);
  void Release() override;

  ReceiveFiles& files_;
  State state_ = State::kInviting;
  Check check_;
  BlockReader reader_;
  int invitations_ = 0;
  bool awaitingFirst_ = true;   // an invitation is out and no block has answered it
  bool headerDue_;              // YMODEM: block 0 comes next
  bool inFile_ = false;         // a file is open (or being dropped)
  bool eotOnce_ = false;        // the first EOT was answered with NAK
  bool fileJustEnded_ = false;  // an EOT was acknowledged; a repeat of it is answered again
  std::uint8_t expected_ = 1;
  std::unique_ptr<IncomingFile> file_;
  Clock::time_point purgeStarted_{};
};

}  // namespace marlin::xmodem
