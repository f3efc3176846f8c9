#include <algorithm>
#include "transfer/Zmodem.h"

namespace marlin::zmodem {
namespace {

constexpr std::uint8_t kOver[] = {'O', 'O'};
constexpr std::uint8_t kFinTail[] = {'\r', '\n'};
constexpr std::size_t kFinTailBytes = sizeof kFinTail;

}  // namespace

Sender::Sender(xmodem::Sink& sink, xmodem::SendFiles& files, Clock::time_point now, bool resume)
    : Machine(xmodem::Protocol::kZmodem, true, sink), files_(files), resume_(resume) {
  progress_.fileCount = files.Count();
  progress_.bytesAllTotal = files.TotalBytes();
  progress_.lastHeard = now;
  writer_.HexHeader(Header::At(Type::kRqInit, 0));
  Wait(now);
  Flush();
  Report();
}

std::size_t Sender::Take(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  std::size_t taken = 0;
  for (std::uint8_t byte : bytes) {
    if (Finished()) {
      // The line end of the receiver's ZFIN is still the transfer's, not the screen's.
      if (finTail_ == 0 || (byte & 0x7F) != kFinTail[kFinTailBytes - finTail_]) break;
      --finTail_;
      ++taken;
      continue;
    }
    ++taken;
    switch (reader_.Take(byte)) {
      case Reader::Event::kCancel:
        Finish(Outcome::kCancelledByPeer);
        break;
      case Reader::Event::kHeader:
        OnHeader(reader_.LastHeader(), now);
        break;
      default:
        break;  // a damaged header is answered by the time-out's repeat
    }
  }
  Flush();
  return taken;
}

void Sender::OnHeader(const Header& header, Clock::time_point now) {
  switch (header.type) {
    case Type::kRInit:
      OnInit(header, now);
      break;
    case Type::kRPos:
      OnPosition(header.Position(), now);
      break;
    case Type::kAck:
      OnAck(header.Position(), now);
      break;
    case Type::kSkip:
      if (state_ == State::kWaitPos) {
        ++progress_.filesSkipped;
        NextFile(now);
      }
      break;
    case Type::kNak:
      ++progress_.errors;
      if (Retry(Outcome::kTooManyErrors)) Repeat(now);
      break;
    case Type::kFin:
      if (state_ == State::kWaitFin) {
        out_.insert(out_.end(), std::begin(kOver), std::end(kOver));
        Flush();
        finTail_ = kFinTailBytes;
        Finish(Outcome::kDone);
      }
      break;
    case Type::kChallenge:
      writer_.HexHeader(Header{Type::kAck, header.bytes});
      break;
    case Type::kAbort:
    case Type::kCan:
      Finish(Outcome::kCancelledByPeer);
      break;
    case Type::kFErr:
      Finish(Outcome::kFileError, "the receiver could not write the file");
      break;
    default:
      break;  // nothing a sender answers
  }
}

void Sender::OnInit(const Header& header, Clock::time_point now) {
  const std::uint8_t flags = header.F0();
  crc32_ = (flags & kCanCrc32) != 0;
  writer_.EscapeControls((flags & kEscapeControls) != 0);
  // A receiver that names a buffer cannot take more than that before it answers.
  const std::size_t buffer = header.bytes[0] | header.bytes[1] << 8;
  window_ = buffer == 0 ? kWindow : std::min(kWindow, buffer);
  switch (state_) {
    case State::kWaitInit:
      Progressed();
      NextFile(now);
      break;
    case State::kWaitEof:
      ++progress_.filesDone;
      Done(size_);
      Progressed();
      NextFile(now);
      break;
    case State::kWaitPos:
      // Most likely its answer to our ZRQINIT, sent before our ZFILE arrived; a ZFILE that
      // was lost goes again when its time is up.
    case State::kData:
    case State::kWaitFin:
      break;
  }
}

void Sender::NextFile(Clock::time_point now) {
  if (nextFile_ == files_.Count()) {
    Report();
    SendFin(now);
    return;
  }
  xmodem::FileHeader header;
  if (!FileStep([&] { header = files_.Open(nextFile_); })) return;
  progress_.fileNumber = ++nextFile_;
  progress_.fileName = header.name;
  progress_.bytesDone = 0;
  progress_.bytesTotal = header.size;
  size_ = header.size.value_or(0);
  info_ = xmodem::EncodeHeader(header);
  kept_.clear();
  keptFrom_ = sent_ = read_ = 0;
  SendFileHeader(now);
  Report();
}

void Sender::SendFileHeader(Clock::time_point now) {
  writer_.BinaryHeader(Header::Flags(Type::kFile, resume_ ? kConvResume : kConvBinary), crc32_);
  writer_.Subpacket(info_, kCrcW, crc32_);
  state_ = State::kWaitPos;
  Wait(now);
}

void Sender::SendFin(Clock::time_point now) {
  writer_.HexHeader(Header::At(Type::kFin, 0));
  state_ = State::kWaitFin;
  Wait(now);
}

void Sender::OnPosition(std::uint64_t position, Clock::time_point now) {
  position = std::min(position, size_);
  if (state_ == State::kWaitPos) {
    // The receiver holds the file up to there already (a resume): skip what it has.
    Progressed();
    kept_.clear();
    keptFrom_ = position;
    if (!ReadAhead(position)) return;
    sent_ = position;
    Done(position);
  } else if (state_ == State::kData || state_ == State::kWaitEof) {
    ++progress_.errors;
    if (!Retry(Outcome::kTooManyErrors)) return;
    if (position < keptFrom_ || position > sent_) {
      Finish(Outcome::kOutOfStep);
      return;
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(position - keptFrom_));
    keptFrom_ = sent_ = position;
  } else {
    return;
  }
  StartData(now);
}

void Sender::StartData(Clock::time_point now) {
  Wait(now);
  if (sent_ == size_) {
    SendEof(now);
    return;
  }
  writer_.BinaryHeader(Header::At(Type::kData, sent_), crc32_);
  state_ = State::kData;
  nextAck_ = sent_ + kAckEvery;
  Stream(now);
}

void Sender::OnAck(std::uint64_t position, Clock::time_point now) {
  if (state_ != State::kData && state_ != State::kWaitEof) return;
  if (position <= keptFrom_ || position > sent_) return;  // a repeat, or none of ours
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(position - keptFrom_));
  keptFrom_ = position;
  Done(position);
  Progressed();
  Wait(now);
  Report();
  if (state_ == State::kData) Stream(now);
}

// Sends subpackets until the window is full or the file is out; the subpacket that fills
// the window, or passes the next mark, asks for an acknowledgement.
void Sender::Stream(Clock::time_point now) {
  while (state_ == State::kData && sent_ - keptFrom_ < window_) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSubpacketBytes, size_ - sent_));
    const std::uint64_t end = sent_ + count;
    if (end > read_ && !ReadAhead(end)) return;
    const auto from = kept_.begin() + static_cast<std::ptrdiff_t>(sent_ - keptFrom_);
    chunk_.assign(from, from + static_cast<std::ptrdiff_t>(count));
    sent_ = end;
    std::uint8_t frameEnd = kCrcG;
    if (sent_ == size_) {
      frameEnd = kCrcE;
    } else if (sent_ >= nextAck_ || sent_ - keptFrom_ >= window_) {
      frameEnd = kCrcQ;
      nextAck_ = sent_ + kAckEvery;
    }
    writer_.Subpacket(chunk_, frameEnd, crc32_);
    if (frameEnd == kCrcE) SendEof(now);
  }
}

// Reads the file on to `position`, keeping what lies past the last acknowledged byte.
bool Sender::ReadAhead(std::uint64_t position) {
  while (read_ < position) {
    chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, position - read_)));
    if (!FileStep([&] { files_.Read(chunk_); })) return false;
    read_ += chunk_.size();
    if (read_ > keptFrom_) {
      const auto keep =
          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(read_ - keptFrom_, chunk_.size()));
      kept_.insert(kept_.end(), chunk_.end() - keep, chunk_.end());
    }
  }
  return true;
}

void Sender::SendEof(Clock::time_point now) {
  writer_.BinaryHeader(Header::At(Type::kEof, size_), crc32_);
  state_ = State::kWaitEof;
  Wait(now);
}

void Sender::Tick(Clock::time_point now) {
  if (Finished() || now < progress_.deadline) return;
  if (state_ == State::kWaitFin && ++finTries_ >= kFinTries) {
    // Every file was confirmed; only the farewell is missing.
    Finish(Outcome::kDone);
    return;
  }
  if (Retry(Outcome::kTimedOut)) Repeat(now);
  Flush();
}

// Sends again what the receiver did not answer.
void Sender::Repeat(Clock::time_point now) {
  switch (state_) {
    case State::kWaitInit:
      writer_.HexHeader(Header::At(Type::kRqInit, 0));
      Wait(now);
      break;
    case State::kWaitPos:
      SendFileHeader(now);
      break;
    case State::kData:
      sent_ = keptFrom_;
      StartData(now);
      break;
    case State::kWaitEof:
      SendEof(now);
      break;
    case State::kWaitFin:
      SendFin(now);
      break;
  }
}

void Sender::Flush() {
  if (Finished() || out_.empty()) {
    out_.clear();
    return;
  }
  Send(out_);
  out_.clear();
}

// The receiver holds the current file up to `position`.
void Sender::Done(std::uint64_t position) {
  progress_.bytesAll += position - progress_.bytesDone;
  progress_.bytesDone = position;
}

void Sender::Wait(Clock::time_point now) {
  progress_.deadline = now + xmodem::kTimeout;
}

}  // namespace marlin::zmodem
