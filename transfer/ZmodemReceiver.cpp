/*
 * Receives a batch of files over ZMODEM: Take feeds line bytes to the reader, and the headers and
 * subpackets it finds move state_ from waiting for a file, through its info and data, back to
 * waiting, and to kOver after ZFIN. progress_.bytesDone is the progress shown and also the
 * protocol position, so ZRPOS, ZACK, ZDATA and ZEOF are all built from it or checked against it.
 * Replies collect in out_ until a Flush, so a path that queues a header has to reach one. Tick
 * drives the repeats once progress_.deadline has passed.
 */
#include "transfer/Zmodem.h"

namespace marlin::zmodem {
namespace {

// Full duplex, disk writes while the line runs, CRC-32; no buffer limit, so the sender may
// stream.
constexpr std::uint8_t kOurCapabilities = kCanFullDuplex | kCanOverlapIo | kCanCrc32;
constexpr std::size_t kOverBytes = 2;

}  // namespace

Receiver::Receiver(xmodem::Sink& sink, ReceiveFiles& files, Clock::time_point now)
    : Machine(xmodem::Protocol::kZmodem, false, sink), files_(files) {
  SendInit(now);
  Flush();
  Report();
}

// Returns how many bytes belonged to the transfer; the count falls short of the input once the
// transfer has finished, and the rest is left to the caller.
std::size_t Receiver::Take(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  std::size_t taken = 0;
  for (std::uint8_t byte : bytes) {
    if (Finished()) break;
    // After ZFIN the bytes bypass reader_, since the closing "OO" is neither a header nor a
    // subpacket.
    if (state_ == State::kOver) {
      if (!OverByte(byte)) break;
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
      case Reader::Event::kSubpacket:
        OnSubpacket(now);
        break;
      case Reader::Event::kBadSubpacket:
        OnDamage(now);
        break;
      case Reader::Event::kBadHeader:
      case Reader::Event::kNone:
        break;  // a lost header is asked for again when its time is up
    }
  }
  Flush();
  return taken;
}

// After ZFIN: the line end of the sender's ZFIN, then its "OO". Anything else is the other
// side's text, not ours (the farewell was lost), and is not taken.
bool Receiver::OverByte(std::uint8_t byte) {
  const std::uint8_t low = byte & 0x7F;
  if (byte == 'O') {
    if (++overBytes_ == kOverBytes) Finish(Outcome::kDone);
    return true;
  }
  // A line end counts only before the first 'O', and may carry the high bit. CR LF O O is taken
  // whole, while in "O", CR the CR ends the transfer and stays with the caller.
  if (overBytes_ == 0 && (low == '\r' || low == '\n')) return true;
  Finish(Outcome::kDone);
  return false;
}

void Receiver::OnHeader(const Header& header, Clock::time_point now) {
  switch (header.type) {
    case Type::kRqInit:
      if (!inFile_) SendInit(now);
      break;
    case Type::kSInit:
      state_ = State::kSInit;
      reader_.ExpectData();
      break;
    case Type::kFile:
      resumeAsked_ = header.F0() == kConvResume;
      if (inFile_) {
        SendPosition(now);  // our ZRPOS was lost
      } else {
        state_ = State::kFileInfo;
        reader_.ExpectData();
      }
      break;
    case Type::kData:
      if (!inFile_) break;
      // Data is accepted only where the file now ends; a frame from another place would leave a
      // gap or write bytes twice, so it is answered with our position instead.
      if (header.Position() == progress_.bytesDone) {
        state_ = State::kData;
        reader_.ExpectData();
        progress_.deadline = now + xmodem::kTimeout;
      } else if (Retry(Outcome::kTooManyErrors)) {
        SendPosition(now);
      }
      break;
    case Type::kEof:
      OnEof(header, now);
      break;
    case Type::kFin:
      // A file still open here never had its ZEOF accepted, so the session cannot count as done.
      if (inFile_) {
        Finish(Outcome::kShortFile);
        return;
      }
      SendHeader(Header::At(Type::kFin, 0));
      Flush();  // before the "OO" can end the transfer
      state_ = State::kOver;
      progress_.deadline = now + kOverTimeout;
      break;
    case Type::kAbort:
    case Type::kCan:
      Finish(Outcome::kCancelledByPeer);
      break;
    default:
      break;  // commands and the rest are not taken
  }
}

void Receiver::OnSubpacket(Clock::time_point now) {
  switch (state_) {
    case State::kSInit:
      // The sender's attention string is for receivers that can be interrupted mid-write.
      SendHeader(Header::At(Type::kAck, 0));
      state_ = State::kWaitFile;
      break;
    case State::kFileInfo:
      OnFileInfo(now);
      break;
    case State::kData:
      OnData(now);
      break;
    case State::kWaitFile:
    case State::kWaitData:
    case State::kOver:
      break;
  }
}

void Receiver::OnFileInfo(Clock::time_point now) {
  const xmodem::FileHeader header = xmodem::DecodeHeader(reader_.Data());
  const std::optional<std::string> name = xmodem::SafeFileName(header.name);
  // Counted before the name is checked, so refused files have a number too.
  ++progress_.fileNumber;
  progress_.fileName = name.value_or(std::string());
  progress_.bytesDone = 0;
  progress_.bytesTotal = header.size;
  Progressed();
  if (!name) {
    Skip(now);
    return;
  }
  std::uint64_t present = 0;
  // What is on disk matters only if the sender asked to resume and gave a size. For a size of
  // 1000, 600 bytes present resumes at 600, 1000 skips the file, and 1200 starts it anew from 0.
  if (resumeAsked_ && header.size && !FileStep([&] { present = files_.Present(*name); })) return;
  if (present > 0 && present == header.size) {
    Skip(now);  // whole already
    return;
  }
  const bool resume = present > 0 && present < header.size;
  if (!OpenFile(*name, header.modified, resume)) return;
  if (!file_) {
    Skip(now);  // declined
    return;
  }
  if (resume) {
    progress_.bytesDone = present;
    progress_.bytesAll += present;
  }
  inFile_ = true;
  SendPosition(now);
  Report();
}

bool Receiver::OpenFile(const std::string& name, std::optional<std::int64_t> modified,
                        bool resume) {
  return FileStep(
      [&] { file_ = resume ? files_.Continue(name, modified) : files_.Create(name, modified); });
}

void Receiver::OnData(Clock::time_point now) {
  const std::span<const std::uint8_t> data = reader_.Data();
  // The write comes before the count, so a position we report never covers bytes that failed to
  // reach the file.
  if (!FileStep([&] { file_->Write(data); })) return;
  progress_.bytesDone += data.size();
  progress_.bytesAll += data.size();
  Progressed();
  const std::uint8_t end = reader_.End();
  // The subpacket's end mark settles two things: kCrcQ and kCrcW want an acknowledgement, kCrcE
  // and kCrcW close the frame. With 4096 bytes held, 1024 more ending in kCrcQ sends ZACK 5120 and
  // stays in kData.
  if (end == kCrcQ || end == kCrcW) SendHeader(Header::At(Type::kAck, progress_.bytesDone));
  if (end == kCrcE || end == kCrcW) state_ = State::kWaitData;
  progress_.deadline = now + xmodem::kTimeout;
  Report();
}

void Receiver::OnEof(const Header& header, Clock::time_point now) {
  if (!inFile_) {
    if (state_ == State::kWaitFile) SendInit(now);  // our ZRINIT after the file was lost
    return;
  }
  // An end at another place went out before our ZRPOS arrived: the data comes again.
  if (header.Position() != progress_.bytesDone) return;
  // The file is committed before ZRINIT goes out, because the sender takes that ZRINIT as proof
  // that the file arrived.
  if (!FileStep([&] { file_->Commit(); })) return;
  file_.reset();
  inFile_ = false;
  ++progress_.filesDone;
  Progressed();
  SendInit(now);
  Report();
}

// A damaged subpacket: everything after it is dropped until the sender starts again at
// what we hold.
void Receiver::OnDamage(Clock::time_point now) {
  ++progress_.errors;
  // SendPosition leaves kData, so further damage in the same stream only raises the error count
  // and does not send another ZRPOS.
  if (state_ == State::kData) {
    if (Retry(Outcome::kTooManyErrors)) SendPosition(now);
  } else if (state_ == State::kFileInfo || state_ == State::kSInit) {
    if (!Retry(Outcome::kTooManyErrors)) return;
    SendHeader(Header::At(Type::kNak, 0));
    state_ = State::kWaitFile;
    progress_.deadline = now + xmodem::kTimeout;
  }
}

void Receiver::SendInit(Clock::time_point now) {
  SendHeader(Header::Flags(Type::kRInit, kOurCapabilities));
  state_ = State::kWaitFile;
  progress_.deadline = now + xmodem::kTimeout;
}

void Receiver::SendPosition(Clock::time_point now) {
  SendHeader(Header::At(Type::kRPos, progress_.bytesDone));
  state_ = State::kWaitData;
  // Drops the rest of the old frame, which the sender may still be streaming, until a new header
  // comes.
  reader_.SeekHeader();
  progress_.deadline = now + xmodem::kTimeout;
}

void Receiver::SendHeader(const Header& header) {
  writer_.HexHeader(header);
}

void Receiver::Skip(Clock::time_point now) {
  ++progress_.filesSkipped;
  SendHeader(Header::At(Type::kSkip, 0));
  state_ = State::kWaitFile;
  progress_.deadline = now + xmodem::kTimeout;
  Report();
}

void Receiver::Tick(Clock::time_point now) {
  if (Finished() || now < progress_.deadline) return;
  // Each file was settled before ZFIN was answered, so a missing "OO" still ends in success.
  if (state_ == State::kOver) {
    Finish(Outcome::kDone);
    return;
  }
  if (!Retry(Outcome::kTimedOut)) return;
  if (inFile_) {
    SendPosition(now);
  } else {
    SendInit(now);
  }
  Flush();
}

void Receiver::Flush() {
  // Once finished, queued replies are discarded rather than sent.
  if (Finished() || out_.empty()) {
    out_.clear();
    return;
  }
  Send(out_);
  out_.clear();
}

// Lets go of a file still open without committing it.
void Receiver::Release() {
  file_.reset();
}

}  // namespace marlin::zmodem
