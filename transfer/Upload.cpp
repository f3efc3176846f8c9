#include "transfer/Upload.h"

#include <algorithm>

#include "persistence/IoError.h"
#include "platform/Files.h"
#include "terminal/ReceiveWorker.h"
#include "transfer/Package.h"

namespace marlin {

namespace {

constexpr std::string_view kCommandPrefix = "A:HEXIN  ";
constexpr std::string_view kEndLine = " ZZZ \r";
constexpr char kCarriageReturn = '\r';
constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr std::string_view kNothingToSend = " nichts zu senden";
// Status texts are Latin-1 bytes: \374 is the u with diaeresis.
constexpr std::string_view kInvalidName = " ..ung\374ltiger Dateiname";
constexpr std::string_view kPackageFailed = "Fehler in Pkg-Datei";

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

}  // namespace

struct UploadState::Buffers {
  std::array<std::uint8_t, kTransferBufferSize> send;
  std::array<std::uint8_t, kTransferBufferSize> load;
};

UploadState::UploadState(UploadSink& sink, std::atomic<char>& replyState)
    : sink_(sink), replyState_(replyState), buffers_(std::make_unique<Buffers>()) {
  buffers_->send.fill(kPadByte);
  buffers_->load.fill(0);
}

UploadState::~UploadState() = default;

std::span<const std::uint8_t, kTransferBufferSize> UploadState::SendBuffer() const {
  return buffers_->send;
}

std::span<const std::uint8_t, kTransferBufferSize> UploadState::LoadBuffer() const {
  return buffers_->load;
}

void UploadState::SendText(std::string_view text) {
  sink_.SendBytes(text);
}

void UploadState::StartUpload() {
  // The caller has just replaced SendBuffer, so an upload still running would type the new
  // bytes as the rest of its file: it ends here even when nothing new is sent.
  if (sendLength_ == 0) {
    blocksLeft_ = 0;
    sink_.SetStatus(kNothingToSend);
    return;
  }
  if (!IsTypeableName(currentFileName_)) {
    blocksLeft_ = 0;
    sink_.SetStatus(ShownName(currentFileName_).append(kInvalidName));
    return;
  }
  const std::int32_t blocks = (sendLength_ + kBlockBytes - 1) / kBlockBytes;
  sink_.SetStatus(currentFileName_ + " = " + std::to_string(blocks) + " Blocks");
  sink_.RepaintNow();
  SendText(std::string(kCommandPrefix).append(currentFileName_) + kCarriageReturn);
  sink_.Pause(kCommandPause);
  sendPos_ = 0;
  blocksLeft_ = blocks;
  SendNextBlock();
  sink_.FocusSink();
}

// Only runs with blocks left, so the block always lies inside SendBuffer.
void UploadState::SendNextBlock() {
  replyState_.store(kReplyWaiting);
  constexpr std::string_view kOpen = "   {";
  constexpr std::string_view kClose = "} ";
  auto out = std::copy(kOpen.begin(), kOpen.end(), blockLine_.begin());
  std::uint16_t sum = 0;
  for (std::int32_t i = 0; i < kBlockBytes; ++i) {
    const std::uint8_t b = buffers_->send[static_cast<std::size_t>(sendPos_++)];
    sum = static_cast<std::uint16_t>(sum + b);
    if (i != 0) *out++ = ',';
    *out++ = kUpperHex[b >> 4];
    *out++ = kUpperHex[b & 0xF];
  }
  out = std::copy(kClose.begin(), kClose.end(), out);
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = kUpperHex[(sum >> shift) & 0xF];
  *out = kCarriageReturn;
  SendText(std::string_view(blockLine_.data(), blockLine_.size()));

  --blocksLeft_;
  sink_.SetStatus(currentFileName_ + " noch " + std::to_string(blocksLeft_) + " Blocks");
  if (blocksLeft_ == 0) {
    SendText(kEndLine);
    sink_.SetStatus(currentFileName_ + " ..fertig");
    currentFileName_.clear();
  }
}

void UploadState::Pump() {
  if (blocksLeft_ != 0 && replyState_.load() == kReplyNext) SendNextBlock();
  if (replyState_.load() == kReplyError) blocksLeft_ = 0;
}

void UploadState::BeginLoad(std::string_view path) {
  currentFileName_ = UploadName(path);
  buffers_->load.fill(0);
  loadLength_ = 0;
  packagePos_ = 0;
}

void UploadState::LoadBytes(std::string_view path, std::span<const std::uint8_t> bytes) {
  BeginLoad(path);
  if (bytes.size() > buffers_->load.size()) return;
  std::copy(bytes.begin(), bytes.end(), buffers_->load.begin());
  loadLength_ = static_cast<std::int32_t>(bytes.size());
}

void UploadState::LoadFile(const std::filesystem::path& path) {
  BeginLoad(path.string());
  InputFile file(path);
  const std::uint64_t fileSize = file.Size();
  if (fileSize > kTransferBufferSize) return;
  const auto size = static_cast<std::size_t>(fileSize);
  const auto into = std::span(buffers_->load).first(size);
  try {
    file.ReadExactly(into);
  } catch (const IoError&) {
    std::fill(into.begin(), into.end(), std::uint8_t{0});  // a failed load leaves nothing
    throw;
  }
  loadLength_ = static_cast<std::int32_t>(size);
}

void UploadState::SetSendData(std::span<const std::uint8_t> bytes) {
  const auto taken = bytes.first(std::min(bytes.size(), buffers_->send.size()));
  buffers_->send.fill(kPadByte);
  std::copy(taken.begin(), taken.end(), buffers_->send.begin());
  sendLength_ = static_cast<std::int32_t>(taken.size());
}

void UploadState::SendFile(const std::filesystem::path& path) {
  LoadFile(path);
  SetSendData(LoadBuffer().first(static_cast<std::size_t>(loadLength_)));
  StartUpload();
}

void UploadState::LoadPackage(const std::filesystem::path& path) {
  LoadFile(path);
  StartPackage();
}

void UploadState::StartPackage() {
  const std::int32_t count =
      CountPackageEntries(LoadBuffer().first(static_cast<std::size_t>(loadLength_)));
  sink_.SetStatus(std::to_string(count) + " Dateien in Pkg-Datei");
  filesLeft_ = count;
  currentFileName_.clear();
}

void UploadState::PackageTick() {
  if (filesLeft_ == 0 || !currentFileName_.empty()) return;
  buffers_->send.fill(kPadByte);
  ParseNextPackageEntry();
  if (!currentFileName_.empty()) {
    StartUpload();
    --filesLeft_;
  } else {
    filesLeft_ = 0;
    sink_.SetStatus(kPackageFailed);
  }
}

void UploadState::ParseNextPackageEntry() {
  currentFileName_.clear();
  sink_.SetStatus({});
  sendLength_ = 0;
  const PackageEntry entry = ParsePackageEntry(
      LoadBuffer().first(static_cast<std::size_t>(loadLength_)), packagePos_, buffers_->send);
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
  }
  currentFileName_.clear();
}

}  // namespace marlin
