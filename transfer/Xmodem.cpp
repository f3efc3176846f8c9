/*
 * Runs XMODEM and YMODEM transfers as two state machines, one that sends files and one that
 * receives them, over a common base. Received bytes enter through OnBytes, which hands them to the
 * Take of the running side, and elapsed time enters through Tick; both answer by sending bytes
 * through the sink. Nothing waits inside a call: each side keeps its state and a deadline, and
 * Tick resends or gives up once that has passed. Both sides share the progress record, the limit
 * on tries and Finish, which fixes the outcome, releases the side's resources and reports. After
 * that, OnBytes and Tick do nothing.
 */
#include "transfer/Xmodem.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/IoError.h"

namespace marlin::xmodem {
namespace {

// A file's rest goes in 128-byte blocks when that sends fewer bytes than one padded
// 1024-byte block.
constexpr std::uint64_t kShortBlocksUpTo = 7 * kShortData;

}  // namespace

Machine::Machine(Protocol protocol, bool sending, Sink& sink) : sink_(sink) {
  progress_.protocol = protocol;
  progress_.sending = sending;
}

void Machine::Cancel() {
  if (!Finished()) Finish(Outcome::kCancelled);
}

void Machine::LineLost() {
  if (!Finished()) Finish(Outcome::kLineLost);
}

// A NAK after our cancel shows that the other end is still in the transfer and missed it, so the
// cancel goes out again. At most kCancelRepeats repeats are sent, so two ends cannot keep each
// other busy forever.
void Machine::HeardAfterEnd(std::span<const std::uint8_t> bytes) {
  if (!Finished() || !cancelSent_ || cancelRepeats_ >= kCancelRepeats) return;
  if (std::find(bytes.begin(), bytes.end(), kNak) == bytes.end()) return;
  ++cancelRepeats_;
  SendCancel();
}

// Returns how many bytes were used. Those left over once the transfer has finished belong to the
// caller.
std::size_t Machine::OnBytes(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  if (Finished()) return 0;
  if (!bytes.empty()) {
    if (progress_.started == Clock::time_point{}) progress_.started = now;
    progress_.lastHeard = now;
  }
  return Take(bytes, now);
}

// Runs one file operation and turns its I/O errors into the end of the transfer. On false the
// machine has already finished, so callers must return without sending or changing state.
bool Machine::FileStep(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const IoError& error) {
    Finish(Outcome::kFileError, error.what());
  } catch (const std::filesystem::filesystem_error& error) {
    Finish(Outcome::kFileError, error.what());
  }
  return false;
}

void Machine::Send(std::span<const std::uint8_t> bytes) {
  sink_.SendBytes(bytes);
}

void Machine::SendByte(std::uint8_t byte) {
  Send(std::span(&byte, 1));
}

void Machine::Report() {
  sink_.Report(progress_);
}

void Machine::Finish(Outcome outcome, std::string error) {
  // The other end is told to stop unless it is done too, has cancelled itself or can no longer be
  // reached.
  if (outcome != Outcome::kDone && outcome != Outcome::kCancelledByPeer &&
      outcome != Outcome::kLineLost) {
    SendCancel();
    cancelSent_ = true;
  }
  // The outcome is set before Release and Report, so the last report carries it.
  progress_.outcome = outcome;
  progress_.error = std::move(error);
  Release();
  Report();
}

void Machine::SendCancel() {
  std::array<std::uint8_t, kCancelBytes> cancel;
  cancel.fill(kCan);
  Send(cancel);
}

// Two CANs in a row are needed, since a single one may be line noise. CAN, ACK, CAN counts 1, 0, 1
// and cancels nothing.
bool Machine::PeerCancels(std::uint8_t byte) {
  cancels_ = byte == kCan ? cancels_ + 1 : 0;
  return cancels_ >= 2;
}

// Counting from zero, kMaxTries calls return true and the next one ends the transfer with the
// given outcome. On false the caller must not send any more.
bool Machine::Retry(Outcome whenExhausted) {
  ++progress_.retries;
  if (++tries_ <= kMaxTries) return true;
  Finish(whenExhausted);
  return false;
}

Sender::Sender(Protocol protocol, Sink& sink, SendFiles& files, Clock::time_point now,
               BlockSize blocks)
    : Machine(protocol, true, sink),
      files_(files),
      longBlocks_(protocol == Protocol::kYmodem || blocks == BlockSize::kLong) {
  progress_.fileCount = files.Count();
  progress_.bytesAllTotal = files.TotalBytes();
  progress_.lastHeard = now;
  progress_.deadline = now + kTimeout;
  FileHeader header;
  // XMODEM has no header: its one file is opened at once, so a read error shows at once.
  if (protocol == Protocol::kXmodem && !OpenNext(header) && !Finished()) {
    // OpenNext also returns false when opening failed, but then the machine has already finished
    // with that error; only an empty list gets here.
    Finish(Outcome::kFileError, "no file to send");
  }
  if (!Finished()) Report();
}

// Bytes that arrived together were all on their way before anything that one of them made
// us send: none of the rest can answer it. A duplicated ACK is thus not taken for the next
// block's. Only a cancel still counts.
std::size_t Sender::Take(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  transmitted_ = false;
  std::size_t taken = 0;
  for (std::uint8_t byte : bytes) {
    if (Finished()) break;
    ++taken;
    if (transmitted_) {
      if (PeerCancels(byte)) Finish(Outcome::kCancelledByPeer);
      continue;
    }
    OnByte(byte, now);
  }
  return taken;
}

void Sender::OnByte(std::uint8_t byte, Clock::time_point now) {
  if (PeerCancels(byte)) {
    Finish(Outcome::kCancelledByPeer);
    return;
  }
  const bool request = byte == kCrcRequest || byte == kNak;
  if ((state_ == State::kWaitStart || state_ == State::kWaitData) && request) {
    OnStartRequest(byte, now);
  } else if (state_ != State::kWaitStart && state_ != State::kWaitData) {
    OnAnswer(byte, now);
  }
}

// Only notes the request; Tick answers it after kRequestSettle, so a burst of requests gets one
// answer. The first of the burst chooses the check: "C" followed by NAK stays with CRC-16.
void Sender::OnStartRequest(std::uint8_t byte, Clock::time_point now) {
  if (requestedAt_) return;  // asked again while the answer settles
  check_ = byte == kCrcRequest ? Check::kCrc16 : Check::kSum;
  Progressed();
  requestedAt_ = now;
}

void Sender::AnswerRequest(Clock::time_point now) {
  requestedAt_.reset();
  answeredRequest_ = true;
  // XMODEM's file is open since the constructor, and in kWaitData the YMODEM header has been
  // acknowledged, so data is due in both cases.
  if (state_ == State::kWaitData || progress_.protocol == Protocol::kXmodem) {
    SendNextBlock(now);
    return;
  }
  FileHeader header;
  if (OpenNext(header)) {
    SendHeader(header, now);
    state_ = State::kWaitHeader;
  } else if (!Finished()) {
    // A header without a name tells the receiver that no more files follow.
    SendHeader(FileHeader{}, now);
    state_ = State::kWaitEnd;
  }
}

void Sender::OnAnswer(std::uint8_t byte, Clock::time_point now) {
  if (byte == kAck) {
    answeredRequest_ = false;
    Acknowledged(now);
    return;
  }
  // A "C" asks for a resend only while our answer to a request is unacknowledged: the receiver may
  // have missed that answer and be inviting again.
  const bool resend = byte == kNak || (byte == kCrcRequest && answeredRequest_);
  if (!resend) return;  // line noise
  // A request this soon after our answer was probably sent before the answer arrived; resending
  // would deliver the frame twice.
  if (answeredRequest_ && now - sentAt_ < kGapTimeout) return;
  ++progress_.errors;
  if (Retry(Outcome::kTooManyErrors)) Transmit(now);
}

void Sender::Acknowledged(Clock::time_point now) {
  Progressed();
  switch (state_) {
    case State::kWaitHeader:
      // The receiver follows this ACK with a new request, often in the same chunk. Nothing is
      // transmitted here, so Take still accepts that request.
      state_ = State::kWaitData;
      progress_.deadline = now + kTimeout;
      break;
    case State::kWaitBlock:
      // The counts move only on the ACK, so a resent block is not counted twice. frameBytes_
      // excludes padding: a rest of 44 bytes travels in a 128-byte block but counts 44.
      left_ -= frameBytes_;
      progress_.bytesDone += frameBytes_;
      progress_.bytesAll += frameBytes_;
      ++number_;
      Report();
      SendNextBlock(now);
      break;
    case State::kWaitEot:
      ++progress_.filesDone;
      if (progress_.protocol == Protocol::kXmodem) {
        Finish(Outcome::kDone);
        return;
      }
      state_ = State::kWaitStart;
      progress_.deadline = now + kTimeout;
      Report();
      break;
    case State::kWaitEnd:
      Finish(Outcome::kDone);
      break;
    case State::kWaitStart:
    case State::kWaitData:
      break;
  }
}

bool Sender::OpenNext(FileHeader& header) {
  if (nextFile_ == files_.Count()) return false;
  if (!FileStep([&] { header = files_.Open(nextFile_); })) return false;
  progress_.fileNumber = ++nextFile_;
  progress_.fileName = header.name;
  progress_.bytesDone = 0;
  progress_.bytesTotal = header.size;
  // A file of unknown size counts as empty, and its EOT follows without data.
  left_ = header.size.value_or(0);
  number_ = 1;
  return true;
}

void Sender::SendHeader(const FileHeader& header, Clock::time_point now) {
  frame_.clear();
  AppendBlock(frame_, 0, EncodeHeader(header), check_);
  Transmit(now);
  Report();
}

void Sender::SendNextBlock(Clock::time_point now) {
  if (left_ == 0) {
    SendEot(now);
    return;
  }
  // A receiver that asked for sums may not know 1024-byte blocks.
  const bool longBlock = longBlocks_ && check_ == Check::kCrc16 && left_ > kShortBlocksUpTo;
  // With long blocks allowed, 2000 bytes go as 1024 and then 976; 976 is above 896, so it takes a
  // second long block with 48 bytes of padding. A rest of 896 goes as seven short blocks.
  data_.assign(longBlock ? kLongData : kShortData, kPad);
  frameBytes_ = static_cast<std::size_t>(std::min<std::uint64_t>(left_, data_.size()));
  if (!FileStep([&] { files_.Read(std::span(data_.data(), frameBytes_)); })) return;
  frame_.clear();
  AppendBlock(frame_, number_, data_, check_);
  state_ = State::kWaitBlock;
  Transmit(now);
}

void Sender::SendEot(Clock::time_point now) {
  frame_.assign(1, kEot);
  state_ = State::kWaitEot;
  Transmit(now);
}

// Sends frame_ as it stands. It is kept until the next frame is built, so a resend repeats the
// same bytes without reading the file again.
void Sender::Transmit(Clock::time_point now) {
  Send(frame_);
  transmitted_ = true;
  sentAt_ = now;
  progress_.deadline = now + kTimeout;
}

void Sender::Tick(Clock::time_point now) {
  if (Finished()) return;
  if (requestedAt_) {
    if (now - *requestedAt_ >= kRequestSettle) AnswerRequest(now);
    return;
  }
  if (now < progress_.deadline) return;
  if (!Retry(Outcome::kTimedOut)) return;
  // Here the receiver has to speak first and there is no frame to repeat, so only the wait is
  // extended.
  if (state_ == State::kWaitStart || state_ == State::kWaitData) {
    progress_.deadline = now + kTimeout;
  } else {
    Transmit(now);
  }
}

Receiver::Receiver(Protocol protocol, Sink& sink, ReceiveFiles& files, Clock::time_point now,
                   Check check)
    : Machine(protocol, false, sink),
      files_(files),
      check_(check),
      headerDue_(protocol == Protocol::kYmodem) {
  progress_.lastHeard = now;
  // The first invitation goes out during construction, so the sink must be able to send by then.
  Invite(now);
  Report();
}

std::uint8_t Receiver::InviteByte() const {
  return check_ == Check::kCrc16 ? kCrcRequest : kNak;
}

void Receiver::Invite(Clock::time_point now) {
  SendByte(InviteByte());
  ++invitations_;
  awaitingFirst_ = true;
  // kInviting lasts until something arrives, because only there may Tick fall back from CRC to
  // sums. Later invitations wait in kBetween.
  state_ = state_ == State::kInviting ? State::kInviting : State::kBetween;
  progress_.deadline = now + kTimeout;
}

std::size_t Receiver::Take(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  const std::size_t size = bytes.size();
  while (!bytes.empty() && !Finished()) {
    if (state_ == State::kPurging) {
      // Bytes of a damaged block are dropped and push the deadline out, so Tick sends the NAK once
      // the line is quiet. On a line that never falls quiet, the purge ends here and the rest of
      // the chunk is read as new input.
      if (now - purgeStarted_ < kLongestPurge) {
        progress_.deadline = now + kGapTimeout;
        return size;
      }
      EndPurge(now);
      continue;
    }
    if (state_ == State::kInBlock) {
      // The reader may use only part of the chunk; what follows the block is then read as control
      // bytes.
      bytes = bytes.subspan(reader_.Take(bytes));
      progress_.deadline = now + kGapTimeout;
      if (reader_.Complete()) OnBlock(now);
      continue;
    }
    OnControl(bytes.front(), now);
    bytes = bytes.subspan(1);
  }
  return size - bytes.size();
}

// The line fell quiet after a damaged block, or never did within kLongestPurge: NAK.
void Receiver::EndPurge(Clock::time_point now) {
  if (!Retry(Outcome::kTooManyErrors)) return;
  SendByte(kNak);
  state_ = State::kBetween;
  progress_.deadline = now + kTimeout;
}

void Receiver::OnControl(std::uint8_t byte, Clock::time_point now) {
  if (PeerCancels(byte)) {
    Finish(Outcome::kCancelledByPeer);
  } else if (byte == kSoh || byte == kStx) {
    reader_.Begin(byte, check_);
    state_ = State::kInBlock;
    progress_.deadline = now + kGapTimeout;
  } else if (byte == kEot) {
    OnEot(now);
  }
  // Anything else is line noise between blocks.
}

void Receiver::OnBlock(Clock::time_point now) {
  state_ = State::kBetween;
  if (!reader_.Valid()) {
    // The rest of a damaged block may still be on its way; a NAK now would cross it.
    ++progress_.errors;
    state_ = State::kPurging;
    purgeStarted_ = now;
    progress_.deadline = now + kGapTimeout;
    return;
  }
  awaitingFirst_ = false;
  fileJustEnded_ = false;
  // A valid block after an EOT shows that the EOT was not real, so the next one must be confirmed
  // afresh.
  eotOnce_ = false;
  const std::uint8_t number = reader_.Number();
  if (headerDue_ && number == 0) {
    OnHeader(now);
  } else if (!headerDue_ && number == expected_) {
    OnData(now);
  } else if (progress_.protocol == Protocol::kYmodem && number == 0 && expected_ == 1) {
    // Block 0 again: our ACK and "C" for it were lost, and the sender waits for both.
    Acknowledge(now);
    Invite(now);
  } else if (number == static_cast<std::uint8_t>(expected_ - 1)) {
    Acknowledge(now);  // a repeat: our answer to it was lost
  } else {
    Finish(Outcome::kOutOfStep);
  }
}

void Receiver::OnHeader(Clock::time_point now) {
  const FileHeader header = DecodeHeader(reader_.Data());
  if (header.name.empty()) {
    SendByte(kAck);
    Finish(Outcome::kDone);
    return;
  }
  const std::optional<std::string> name = SafeFileName(header.name);
  progress_.fileName = ShownFileName(header.name);
  ++progress_.fileNumber;
  progress_.bytesDone = 0;
  progress_.bytesTotal = header.size;
  // Without a usable name file_ stays empty: the blocks are acknowledged but not written, and
  // EndFile counts the file as skipped.
  if (name && !CreateFile(*name, header.modified)) return;
  headerDue_ = false;
  inFile_ = true;
  expected_ = 1;
  Acknowledge(now);
  Invite(now);
}

void Receiver::OnData(Clock::time_point now) {
  if (!inFile_ && !CreateFile(std::string(), std::nullopt)) return;
  inFile_ = true;
  std::span<const std::uint8_t> data = reader_.Data();
  if (progress_.protocol == Protocol::kYmodem && progress_.bytesTotal) {
    // Cuts the padding off the last block: with 300 bytes announced, three short blocks yield 128,
    // 128 and 44. XMODEM announces no length, so its padding is written too.
    const std::uint64_t left =
        *progress_.bytesTotal - std::min(*progress_.bytesTotal, progress_.bytesDone);
    data = data.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size())));
  }
  // The write comes before the ACK, since the sender moves on once a block is acknowledged.
  if (file_ && !FileStep([&] { file_->Write(data); })) return;
  progress_.bytesDone += data.size();
  progress_.bytesAll += data.size();
  ++expected_;
  Acknowledge(now);
}

// A sender's EOT is answered with NAK once: a damaged block start that reads as EOT must
// not end the file early, and a true EOT simply comes again.
void Receiver::OnEot(Clock::time_point now) {
  if (headerDue_) {
    if (fileJustEnded_) SendByte(kAck);  // our ACK of the EOT was lost
    return;
  }
  if (!eotOnce_) {
    eotOnce_ = true;
    SendByte(kNak);
    state_ = State::kBetween;
    progress_.deadline = now + kTimeout;
    return;
  }
  EndFile(now);
}

void Receiver::EndFile(Clock::time_point now) {
  // An XMODEM transfer that ends without any data block still produces an empty file.
  if (!inFile_ && !CreateFile(std::string(), std::nullopt)) return;
  if (progress_.protocol == Protocol::kYmodem && progress_.bytesTotal &&
      progress_.bytesDone < *progress_.bytesTotal) {
    Finish(Outcome::kShortFile);
    return;
  }
  if (file_) {
    // The file is committed before the EOT is acknowledged, so a failed commit reaches the sender
    // as a cancel instead of a success.
    if (!FileStep([&] { file_->Commit(); })) return;
    file_.reset();
    ++progress_.filesDone;
  } else {
    ++progress_.filesSkipped;
  }
  SendByte(kAck);
  inFile_ = false;
  eotOnce_ = false;
  if (progress_.protocol == Protocol::kXmodem) {
    Finish(Outcome::kDone);
    return;
  }
  headerDue_ = true;
  fileJustEnded_ = true;
  expected_ = 1;
  Report();
  Invite(now);
}

bool Receiver::CreateFile(const std::string& name, std::optional<std::int64_t> modified) {
  if (!FileStep([&] { file_ = files_.Create(name, modified); })) return false;
  // XMODEM has no header to count files by, so its only file becomes number 1.
  if (progress_.fileNumber == 0) progress_.fileNumber = 1;
  return true;
}

void Receiver::Acknowledge(Clock::time_point now) {
  Progressed();
  SendByte(kAck);
  state_ = State::kBetween;
  progress_.deadline = now + kTimeout;
  Report();
}

void Receiver::Tick(Clock::time_point now) {
  if (Finished() || now < progress_.deadline) return;
  switch (state_) {
    case State::kInviting:
      if (progress_.protocol == Protocol::kXmodem && check_ == Check::kCrc16 &&
          invitations_ >= kCrcRequests) {
        // The sender has ignored kCrcRequests invitations with "C" and may know only sums; the
        // Invite below already asks with NAK.
        check_ = Check::kSum;
      }
      if (Retry(Outcome::kTimedOut)) Invite(now);
      break;
    case State::kInBlock:
      ++progress_.errors;
      // The line has already been silent for kGapTimeout, so the NAK can go out without a purge.
      EndPurge(now);
      break;
    case State::kPurging:
      EndPurge(now);
      break;
    case State::kBetween:
      if (!Retry(Outcome::kTimedOut)) return;
      // Until a valid block has followed the invitation, the invitation itself is repeated; after
      // that a NAK asks for the block again.
      SendByte(awaitingFirst_ ? InviteByte() : kNak);
      progress_.deadline = now + kTimeout;
      break;
  }
}

void Receiver::Release() {
  // EndFile has already emptied file_ after a commit, so this lets go only of a file that was
  // never committed.
  file_.reset();
}

}  // namespace marlin::xmodem
