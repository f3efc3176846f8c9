#include "transfer/Upload.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "serial/ComPort.h"
#include "transfer/Package.h"
#include "transfer/TypedText.h"

namespace marlin {

namespace {

constexpr std::string_view kCommandPrefix = "A:HEXIN  ";
constexpr std::string_view kEndLine = " ZZZ \r";
constexpr char kCarriageReturn = '\r';
constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr std::string_view kNothingToSend = " nichts zu senden";
constexpr std::string_view kStoring = " ..wird gespeichert";
constexpr std::string_view kAborted = " ..abgebrochen: ";
constexpr std::string_view kEmptyEntry = " ..abgebrochen: nichts zu senden";
constexpr std::string_view kInvalidEntryName = " ..abgebrochen: ung\374ltiger Dateiname";
constexpr std::string_view kNoAnswer = " ..keine Antwort";
// The status line shows about this many characters; a receiver's reply is cut to fit.
constexpr std::size_t kStatusFits = 60;

// The receiver's own work on a block or on the end of a file, on top of the line's time.
constexpr std::chrono::milliseconds kReplyMargin{5000};
// Status texts are Latin-1 bytes: \374 is the u with diaeresis.
constexpr std::string_view kInvalidName = " ..ung\374ltiger Dateiname";
constexpr std::string_view kPackageFailed = "Fehler in Pkg-Datei";

std::string BlockedLine(FlowControl flow) {
  return " .." + LineBlockedText(flow);
}

std::string TooLarge(std::string_view name) {
  return std::string(name) + " ..zu gro\337, h\366chstens " + std::to_string(kTransferBufferSize) +
         " Bytes";
}

// What follows the file's name when the receiver reports an error: its line without the
// surrounding blanks, cut so that the whole status fits.
std::string Rejected(std::size_t nameLength, std::string_view reply) {
  const auto first = reply.find_first_not_of(' ');
  reply = first == std::string_view::npos ? std::string_view() : reply.substr(first);
  reply = reply.substr(0, reply.find_last_not_of(' ') + 1);
  const std::size_t used = nameLength + kAborted.size();
  const std::size_t room = used < kStatusFits ? kStatusFits - used : 0;
  return std::string(kAborted).append(reply.substr(0, room));
}

bool IsControlByte(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return b < 0x20 || b == 0x7F;
}

// The name is typed to the target as part of a command line: a control byte in it (a CR
// above all) would end that line early and type further commands, or edit the line.
bool IsTypeableName(std::string_view name) {
  return std::none_of(name.begin(), name.end(), IsControlByte);
}

// The name with its control bytes in caret notation, so the status line shows them.
std::string ShownName(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    if (IsControlByte(c)) {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

// The file's name as the target knows it: after the last separator of any platform, with
// a to z upper-cased and every other byte kept.
std::string UploadName(std::string_view path) {
  const auto cut = path.find_last_of("/\\:");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// A block frame of padding whose checksum is one off: every receiver must reject it, and a
// receiver that rejects a block drops the file it was receiving.
std::string_view CancelLine() {
  static const std::string line = [] {
    std::string text = "   {1A";
    for (std::int32_t i = 1; i < kBlockBytes; ++i) text += ",1A";
    // 128 x 0x1A sums to 0x0D00.
    return text + "} 0D01" + kCarriageReturn;
  }();
  return line;
}

}  // namespace

std::chrono::milliseconds ReplyTimeout(std::int32_t baud) {
  if (baud <= 0) return kReplyMargin;
  const std::int64_t lineMs =
      static_cast<std::int64_t>(kBlockLineLength) * TComPort::kBitsPerByte * 1000 / baud;
  return kReplyMargin + std::chrono::milliseconds(lineMs);
}

using TransferBuffer = std::array<std::uint8_t, kTransferBufferSize>;

// LoadFile reads into load; a package moves from there to package when it starts, so that
// loading another file never touches a running chain.
struct UploadState::Buffers {
  std::unique_ptr<TransferBuffer> send = std::make_unique<TransferBuffer>();
  std::unique_ptr<TransferBuffer> load = std::make_unique<TransferBuffer>();
  std::unique_ptr<TransferBuffer> package = std::make_unique<TransferBuffer>();
};

UploadState::UploadState(UploadSink& sink, ReplyWatcher& replies)
    : sink_(sink), replies_(replies), buffers_(std::make_unique<Buffers>()) {
  buffers_->send->fill(kPadByte);
  buffers_->load->fill(0);
  buffers_->package->fill(0);
}

UploadState::~UploadState() = default;

std::span<const std::uint8_t, kTransferBufferSize> UploadState::SendBuffer() const {
  return *buffers_->send;
}

std::span<const std::uint8_t, kTransferBufferSize> UploadState::LoadBuffer() const {
  return *buffers_->load;
}

std::span<const std::uint8_t, kTransferBufferSize> UploadState::PackageBuffer() const {
  return *buffers_->package;
}

void UploadState::SendText(std::string_view text) {
  if (!sink_.SendBytes(text)) Fail(BlockedLine(sink_.LineFlow()));
}

bool UploadState::Running() const {
  return phase_ == UploadPhase::kStarting || phase_ == UploadPhase::kWaiting ||
         phase_ == UploadPhase::kEnding || phase_ == UploadPhase::kAborting;
}

bool UploadState::Busy() const {
  return Running() || filesLeft_ > 0 || startWaiting_;
}

void UploadState::StartUpload() {
  if (sendLength_ == 0) {
    sink_.SetStatus(kNothingToSend);
    return;
  }
  if (!IsTypeableName(currentFileName_)) {
    sink_.SetStatus(ShownName(currentFileName_).append(kInvalidName));
    return;
  }
  if (phase_ == UploadPhase::kStarting || phase_ == UploadPhase::kWaiting) Cancel();
  StartWhenFree(currentFileName_);
}

// The receiver must have left the old file before it can take the new command line, so a
// start waits while an upload is ending or being cut short.
void UploadState::StartWhenFree(std::string name) {
  waitingName_ = std::move(name);
  startWaiting_ = true;
  if (phase_ != UploadPhase::kEnding && phase_ != UploadPhase::kAborting) StartWaiting();
}

void UploadState::StartWaiting() {
  if (!std::exchange(startWaiting_, false)) return;
  currentFileName_ = waitingName_;
  BeginUpload();
}

void UploadState::BeginUpload() {
  const std::int32_t blocks = (sendLength_ + kBlockBytes - 1) / kBlockBytes;
  sink_.SetStatus(currentFileName_ + " = " + std::to_string(blocks) + " Blocks");
  sink_.RepaintNow();
  awaitLateEnd_ = false;
  sendPos_ = 0;
  blocksLeft_ = blocks;
  phase_ = UploadPhase::kStarting;
  sentAt_ = sink_.Now();
  // What the receiver said before this command line is not about this file.
  replies_.Clear();
  SendText(std::string(kCommandPrefix).append(currentFileName_) + kCarriageReturn);
  sink_.FocusSink();
}

// Only runs with blocks left, so the block always lies inside SendBuffer.
void UploadState::SendNextBlock() {
  constexpr std::string_view kOpen = "   {";
  constexpr std::string_view kClose = "} ";
  auto out = std::copy(kOpen.begin(), kOpen.end(), blockLine_.begin());
  std::uint16_t sum = 0;
  for (std::int32_t i = 0; i < kBlockBytes; ++i) {
    const std::uint8_t b = (*buffers_->send)[static_cast<std::size_t>(sendPos_++)];
    sum = static_cast<std::uint16_t>(sum + b);
    if (i != 0) *out++ = ',';
    *out++ = kUpperHex[b >> 4];
    *out++ = kUpperHex[b & 0xF];
  }
  out = std::copy(kClose.begin(), kClose.end(), out);
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kUpperHex[(sum >> shift) & 0xF];
  *out = kCarriageReturn;
  --blocksLeft_;
  phase_ = UploadPhase::kWaiting;
  sentAt_ = sink_.Now();
  sink_.SetStatus(currentFileName_ + " noch " + std::to_string(blocksLeft_) + " Blocks");
  SendText(std::string_view(blockLine_.data(), blockLine_.size()));
}

void UploadState::SendEndLine() {
  blocksLeft_ = 0;
  phase_ = UploadPhase::kEnding;
  sentAt_ = sink_.Now();
  sink_.SetStatus(currentFileName_ + std::string(kStoring));
  SendText(kEndLine);
}

void UploadState::Pump() {
  switch (phase_) {
    case UploadPhase::kStarting:
      PumpStarting();
      return;
    case UploadPhase::kWaiting:
      PumpWaiting();
      return;
    case UploadPhase::kEnding:
      PumpEnding();
      return;
    case UploadPhase::kAborting:
      PumpAborting();
      return;
    case UploadPhase::kFailed:
      if (awaitLateEnd_) PumpLateEnd();
      return;
    case UploadPhase::kIdle:
    case UploadPhase::kDone:
      return;
  }
}

// No block is out yet, so only an error is meant for this file: the receiver refused it.
void UploadState::PumpStarting() {
  while (const std::optional<Reply> reply = replies_.Take()) {
    if (reply->kind == ReplyKind::kError) {
      Fail(Rejected(currentFileName_.size(), reply->line));
      return;
    }
  }
  // The receiver's time to start counts from when the line has taken the command.
  if (sink_.LineBusy()) {
    sentAt_ = sink_.Now();
  } else if (sink_.Now() - sentAt_ >= kCommandPause) {
    SendNextBlock();
  }
}

// One answer releases one block: a second "..Q" within the same tick is one too many and is
// dropped rather than kept to release a block the receiver has not asked for.
void UploadState::PumpWaiting() {
  bool released = false;
  while (const std::optional<Reply> reply = replies_.Take()) {
    if (reply->kind == ReplyKind::kNext) {
      released = true;
      continue;
    }
    // An error, or the end of a file that still has blocks to come.
    Fail(Rejected(currentFileName_.size(), reply->line));
    return;
  }
  if (released) {
    blocksLeft_ > 0 ? SendNextBlock() : SendEndLine();
  } else if (ReplyOverdue(ReplyTimeout(sink_.LineBaud()))) {
    Fail(kNoAnswer);
  }
}

// A late answer to the last block is not the report of the end; only that, or an error,
// ends the file.
void UploadState::PumpEnding() {
  while (const std::optional<Reply> reply = replies_.Take()) {
    if (reply->kind == ReplyKind::kEnd) {
      Finish();
      return;
    }
    if (reply->kind == ReplyKind::kError) {
      Fail(Rejected(currentFileName_.size(), reply->line));
      return;
    }
  }
  if (ReplyOverdue(kStoreTimeout)) {
    // A receiver slower than any bound may still report the end; that report still counts.
    awaitLateEnd_ = true;
    Fail(kNoAnswer);
  }
}

// The cut file ends with the receiver's error for the line it had to reject, or without a
// word once its time is up; the status keeps what the cancel said.
void UploadState::PumpAborting() {
  while (const std::optional<Reply> reply = replies_.Take()) {
    if (reply->kind == ReplyKind::kError) {
      EndAborted();
      return;
    }
    if (reply->kind == ReplyKind::kEnd) {
      // The receiver stored the file after all: the user must know.
      Fail(Rejected(currentFileName_.size(), reply->line));
      return;
    }
  }
  if (ReplyOverdue(ReplyTimeout(sink_.LineBaud()))) EndAborted();
}

void UploadState::PumpLateEnd() {
  while (const std::optional<Reply> reply = replies_.Take()) {
    if (reply->kind == ReplyKind::kEnd) {
      awaitLateEnd_ = false;
      Finish();
      return;
    }
  }
}

// The receiver's time counts from when the line has taken what was sent.
bool UploadState::ReplyOverdue(std::chrono::milliseconds bound) {
  const auto now = sink_.Now();
  if (sink_.LineBusy()) {
    sentAt_ = now;
    return false;
  }
  return now - sentAt_ > bound;
}

void UploadState::Fail(std::string_view why) {
  if (phase_ == UploadPhase::kFailed) return;
  phase_ = UploadPhase::kFailed;
  blocksLeft_ = 0;
  filesLeft_ = 0;
  sink_.SetStatus(std::string(currentFileName_).append(why));
  // The user chose the next file while this one was ending: it goes ahead all the same.
  StartWaiting();
}

void UploadState::EndAborted() {
  phase_ = UploadPhase::kFailed;
  StartWaiting();
}

void UploadState::Finish() {
  sink_.SetStatus(currentFileName_ + " ..fertig");
  phase_ = UploadPhase::kDone;
  StartWaiting();
}

void UploadState::LineBlocked() {
  // Nothing more can go out, a waiting start included.
  startWaiting_ = false;
  filesLeft_ = 0;
  if (Running()) Fail(BlockedLine(sink_.LineFlow()));
}

// The end line would have the receiver store the cut file, over a good one of the same name
// perhaps. A block the receiver must reject ends the file through its error path instead.
void UploadState::Cancel() {
  filesLeft_ = 0;
  if (phase_ != UploadPhase::kStarting && phase_ != UploadPhase::kWaiting) return;
  const std::int32_t sent = std::min(sendPos_, sendLength_);
  sink_.SetStatus(currentFileName_ + " ..abgebrochen, " + std::to_string(sent) + " von " +
                  std::to_string(sendLength_) + " Bytes gesendet");
  blocksLeft_ = 0;
  phase_ = UploadPhase::kAborting;
  sentAt_ = sink_.Now();
  SendText(CancelLine());
}

void UploadState::Drop() {
  startWaiting_ = false;
  filesLeft_ = 0;
  blocksLeft_ = 0;
  if (Running()) phase_ = UploadPhase::kFailed;
}

void UploadState::BeginLoad(std::string_view path) {
  TypedText name = NameToBytes(UploadName(path));
  loadedName_ = std::move(name.bytes);
  loadedNameHasNoBytes_ = name.skipped > 0;
  buffers_->load->fill(0);
  loadLength_ = 0;
  loadTooLarge_ = false;
}

LoadedFile UploadState::LoadBytes(std::string_view path, std::span<const std::uint8_t> bytes) {
  BeginLoad(path);
  if (bytes.size() > buffers_->load->size()) {
    loadTooLarge_ = true;
  } else {
    std::copy(bytes.begin(), bytes.end(), buffers_->load->begin());
    loadLength_ = static_cast<std::int32_t>(bytes.size());
  }
  return {loadedName_, loadLength_, loadTooLarge_};
}

LoadedFile UploadState::LoadFile(const std::filesystem::path& path) {
  BeginLoad(PathText(path));
  InputFile file(path);
  const std::uint64_t fileSize = file.Size();
  loadTooLarge_ = fileSize > kTransferBufferSize;
  if (loadTooLarge_) return {loadedName_, 0, true};
  const auto size = static_cast<std::size_t>(fileSize);
  const auto into = std::span(*buffers_->load).first(size);
  try {
    file.ReadExactly(into);
  } catch (const IoError&) {
    std::fill(into.begin(), into.end(), std::uint8_t{0});  // a failed load leaves nothing
    throw;
  }
  loadLength_ = static_cast<std::int32_t>(size);
  return {loadedName_, loadLength_, false};
}

void UploadState::SetSendData(std::span<const std::uint8_t> bytes) {
  const auto taken = bytes.first(std::min(bytes.size(), buffers_->send->size()));
  buffers_->send->fill(kPadByte);
  std::copy(taken.begin(), taken.end(), buffers_->send->begin());
  sendLength_ = static_cast<std::int32_t>(taken.size());
}

void UploadState::SendLoaded() {
  // Nothing to send leaves whatever runs as it is.
  if (loadTooLarge_) {
    sink_.SetStatus(TooLarge(loadedName_));
    return;
  }
  if (loadLength_ == 0) {
    sink_.SetStatus(kNothingToSend);
    return;
  }
  if (loadedNameHasNoBytes_ || !IsTypeableName(loadedName_)) {
    sink_.SetStatus(ShownName(loadedName_).append(kInvalidName));
    return;
  }
  if (Busy() && !sink_.AskToAbort()) return;
  // SendBuffer is replaced only once no block of a running upload can come from it.
  Cancel();
  SetSendData(LoadBuffer().first(static_cast<std::size_t>(loadLength_)));
  StartWhenFree(loadedName_);
}

void UploadState::SendFile(const std::filesystem::path& path) {
  LoadFile(path);
  SendLoaded();
}

void UploadState::LoadPackage(const std::filesystem::path& path) {
  LoadFile(path);
  StartPackage();
}

void UploadState::StartPackage() {
  if (loadTooLarge_) {
    sink_.SetStatus(TooLarge(loadedName_));
    return;
  }
  const std::int32_t count =
      CountPackageEntries(LoadBuffer().first(static_cast<std::size_t>(loadLength_)));
  if (count == 0) {
    sink_.SetStatus("0 Dateien in Pkg-Datei");
    return;
  }
  if (Busy() && !sink_.AskToAbort()) return;
  Cancel();
  sink_.SetStatus(std::to_string(count) + " Dateien in Pkg-Datei");
  std::swap(buffers_->load, buffers_->package);
  packageLength_ = std::exchange(loadLength_, 0);
  packagePos_ = 0;
  filesLeft_ = count;
}

void UploadState::PackageTick() {
  if (filesLeft_ == 0 || Running() || startWaiting_) return;
  buffers_->send->fill(kPadByte);
  ParseNextPackageEntry();
  if (currentFileName_.empty()) {
    filesLeft_ = 0;
    sink_.SetStatus(packageFailure_);
    return;
  }
  // An entry that cannot be typed stops the chain, as one without data does: no file of a
  // package is left out unseen.
  if (!IsTypeableName(currentFileName_)) {
    filesLeft_ = 0;
    sink_.SetStatus(ShownName(currentFileName_).append(kInvalidEntryName));
    return;
  }
  --filesLeft_;
  if (sendLength_ == 0) {
    // An entry without data cannot be typed; the chain stops rather than skip a file.
    filesLeft_ = 0;
    sink_.SetStatus(std::string(currentFileName_).append(kEmptyEntry));
    return;
  }
  StartUpload();
}

void UploadState::ParseNextPackageEntry() {
  currentFileName_.clear();
  sink_.SetStatus({});
  sendLength_ = 0;
  packageFailure_ = kPackageFailed;
  const PackageEntry entry =
      ParsePackageEntry(PackageBuffer().first(static_cast<std::size_t>(packageLength_)),
                        packagePos_, *buffers_->send);
  currentFileName_ = entry.name;
  sendLength_ = entry.length;
  packagePos_ = entry.next;
  const std::string at = " bei " + std::to_string(entry.next);
  switch (entry.error) {
    case PackageError::kNone:
      sink_.SetStatus(currentFileName_ + " " + std::to_string(sendLength_) + " Bytes");
      sink_.RepaintNow();
      return;
    case PackageError::kByte:
      sink_.SetStatus(currentFileName_ + " ..Byte-Fehler \"" + entry.first + "\"" + at);
      sink_.RepaintNow();
      sink_.Pause(kPackageErrorPause);
      break;
    case PackageError::kRead:
      sink_.SetStatus(currentFileName_ + " ..Lese-Fehler \"" + entry.first + entry.second + "\"" +
                      at);
      sink_.RepaintNow();
      sink_.Pause(kPackageErrorPause);
      break;
    case PackageError::kNoEndMarker:
      sink_.SetStatus(currentFileName_ + " ..kein Endezeichen");
      sink_.RepaintNow();
      break;
    case PackageError::kMarkerAtLineEnd:
      packageFailure_ = std::string(kPackageFailed) + ": " + currentFileName_ + ", Zeile " +
                        std::to_string(entry.line) + ": Zeilenende direkt nach \">\"";
      break;
  }
  currentFileName_.clear();
}

}  // namespace marlin
