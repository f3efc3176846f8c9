#include "session/FileTransfer.h"

#include <utility>

#include "platform/PathText.h"
#include "terminal/Charset.h"

namespace marlin {

namespace {

using xmodem::Outcome;
using xmodem::Progress;
using xmodem::Protocol;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kWholePercent = 100;

const char* ProtocolName(Protocol protocol) {
  return protocol == Protocol::kXmodem ? "XMODEM" : "YMODEM";
}

// A name the other side sent is shown as it is when it is UTF-8, else byte for byte as
// Latin-1 (a CP/M name is plain ASCII either way).
bool IsUtf8(std::string_view text) {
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

std::string Shown(std::string_view name) {
  return IsUtf8(name) ? std::string(name) : Latin1ToUtf8(name);
}

// "12 von 64 KiB", "300 von 1000 Bytes"; without a known total "12 KiB" or "300 Bytes".
// KiB are rounded to the nearest: a 3000-byte file is "3 KiB" from start to end.
std::string Amount(std::uint64_t done, std::optional<std::uint64_t> total) {
  const bool kib = total ? *total >= kKiB : done >= kKiB;
  const auto in = [kib](std::uint64_t bytes) {
    return std::to_string(kib ? (bytes + kKiB / 2) / kKiB : bytes);
  };
  std::string text = in(done);
  if (total) text += " von " + in(*total);
  return text + (kib ? " KiB" : " Bytes");
}

std::string Files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " Datei" : " Dateien");
}

}  // namespace

FileTransfer::FileTransfer(Line line, std::function<Clock::time_point()> clock)
    : line_(std::move(line)), clock_(std::move(clock)) {}

// The machine goes before the files it reads from or writes to.
FileTransfer::~FileTransfer() {
  const std::lock_guard lock(mutex_);
  machine_.reset();
}

void FileTransfer::StartXmodemSend(const std::filesystem::path& file) {
  const std::lock_guard lock(mutex_);
  sendFiles_.emplace(std::vector<std::filesystem::path>{file});
  Begin(std::make_unique<xmodem::Sender>(Protocol::kXmodem, Sink(), *sendFiles_, clock_()),
        PathText(file.filename()));
}

void FileTransfer::StartXmodemReceive(const std::filesystem::path& file) {
  const std::lock_guard lock(mutex_);
  // The save dialog asked before it let the user pick an existing file.
  receiveFiles_.emplace(xmodem::DiskReceiveFiles::ToFile(file, [](const auto&) { return true; }));
  where_ = PathText(file.parent_path());
  Begin(std::make_unique<xmodem::Receiver>(Protocol::kXmodem, Sink(), *receiveFiles_, clock_()),
        PathText(file.filename()));
}

void FileTransfer::StartYmodemSend(std::vector<std::filesystem::path> files) {
  const std::lock_guard lock(mutex_);
  sendFiles_.emplace(std::move(files));
  Begin(std::make_unique<xmodem::Sender>(Protocol::kYmodem, Sink(), *sendFiles_, clock_()), {});
}

void FileTransfer::StartYmodemReceive(const std::filesystem::path& folder) {
  const std::lock_guard lock(mutex_);
  receiveFiles_.emplace(xmodem::DiskReceiveFiles::BesideExisting(folder));
  where_ = PathText(folder);
  Begin(std::make_unique<xmodem::Receiver>(Protocol::kYmodem, Sink(), *receiveFiles_, clock_()),
        {});
}

void FileTransfer::Begin(std::unique_ptr<xmodem::Machine> machine, std::string name) {
  machine_ = std::move(machine);
  name_ = std::move(name);
  abandoned_.clear();
  changed_ = true;
}

bool FileTransfer::Running() const {
  const std::lock_guard lock(mutex_);
  return machine_ != nullptr;
}

void FileTransfer::Tick(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  if (machine_ && !machine_->Finished()) machine_->Tick(now);
}

void FileTransfer::Cancel() {
  const std::lock_guard lock(mutex_);
  if (machine_ && !machine_->Finished()) machine_->Cancel();
}

void FileTransfer::Abandon(std::string_view why) {
  const std::lock_guard lock(mutex_);
  if (!machine_ || machine_->Finished()) return;
  abandoned_ = why;
  machine_->LineLost();
}

std::optional<std::string> FileTransfer::TakeStatus(std::string& reason) {
  const std::lock_guard lock(mutex_);
  if (!machine_) return std::nullopt;
  const Progress& progress = machine_->Status();
  if (!machine_->Finished()) {
    if (!std::exchange(changed_, false)) return std::nullopt;
    std::string text = ProgressText(progress);
    // Most blocks change no digit of the text.
    if (text == shown_) return std::nullopt;
    shown_ = text;
    return text;
  }
  std::string result = ResultText(progress);
  reason = where_.empty() ? std::string() : "Empfangene Dateien gehen nach " + where_;
  machine_.reset();
  sendFiles_.reset();
  receiveFiles_.reset();
  where_.clear();
  shown_.clear();
  return result;
}

// A chunk that arrives once the machine has ended goes to the screen again: the target's
// prompt after the transfer, say.
std::size_t FileTransfer::OnReceived(std::span<const std::uint8_t> chunk) {
  const std::lock_guard lock(mutex_);
  if (!machine_ || machine_->Finished()) return 0;
  machine_->OnBytes(chunk, clock_());
  return chunk.size();
}

void FileTransfer::SendBytes(std::span<const std::uint8_t> bytes) {
  line_(bytes);
}

void FileTransfer::Report(const xmodem::Progress& /*progress*/) {
  changed_ = true;
}

// "BIG.BIN 12 von 64 KiB"; "2 von 3 Dateien, TWO.TXT 40 %"; receiving YMODEM, where the
// sender decides how many: "Datei 2, TWO.TXT 40 %".
std::string FileTransfer::Detail(const Progress& progress) const {
  if (progress.protocol == Protocol::kXmodem) {
    return name_ + " " + Amount(progress.bytesDone, progress.bytesTotal);
  }
  if (progress.fileNumber == 0) return "noch keine Datei";
  std::string text = progress.fileCount > 0 ? std::to_string(progress.fileNumber) + " von " +
                                                  std::to_string(progress.fileCount) + " Dateien"
                                            : "Datei " + std::to_string(progress.fileNumber);
  text += ", " + Shown(progress.fileName) + " ";
  if (!progress.bytesTotal) return text + Amount(progress.bytesDone, std::nullopt);
  const std::uint64_t percent = *progress.bytesTotal == 0
                                    ? kWholePercent
                                    : progress.bytesDone * kWholePercent / *progress.bytesTotal;
  return text + std::to_string(percent) + " %";
}

std::string FileTransfer::ProgressText(const Progress& progress) const {
  const std::string protocol = ProtocolName(progress.protocol);
  if (progress.fileNumber == 0 && progress.bytesDone == 0) {
    const std::string what = name_.empty() ? std::string() : name_ + ", ";
    return protocol + ": " + what + "warte auf die Gegenseite …";
  }
  return protocol + ": " + Detail(progress);
}

std::string FileTransfer::ResultText(const Progress& progress) const {
  const std::string protocol = ProtocolName(progress.protocol);
  const auto failed = [&](std::string_view why) {
    return protocol + " fehlgeschlagen: " + std::string(why) + ", " + Detail(progress) +
           StoredText(progress);
  };
  switch (progress.outcome) {
    case Outcome::kRunning:
    case Outcome::kDone:
      break;
    case Outcome::kCancelled:
      return protocol + " abgebrochen: " + Detail(progress) + StoredText(progress);
    case Outcome::kCancelledByPeer:
      return protocol + " von der Gegenseite abgebrochen: " + Detail(progress) +
             StoredText(progress);
    case Outcome::kLineLost:
      return protocol + " abgebrochen: " + abandoned_ + ", " + Detail(progress) +
             StoredText(progress);
    case Outcome::kTimedOut:
      return failed("keine Antwort");
    case Outcome::kTooManyErrors:
      return failed("zu viele Fehler");
    case Outcome::kOutOfStep:
      return failed("Blockfolge gestört");
    case Outcome::kShortFile:
      return failed("Datei kürzer als angekündigt");
    case Outcome::kFileError:
      return failed("Dateifehler: " + progress.error);
  }
  if (progress.protocol == Protocol::kXmodem) {
    return protocol + ": " + name_ + (progress.sending ? " gesendet, " : " empfangen, ") +
           std::to_string(progress.bytesDone) + " Bytes";
  }
  if (progress.sending) return protocol + ": " + Files(progress.filesDone) + " gesendet";
  return protocol + ": " + Files(progress.filesDone) + " empfangen" + StoredText(progress);
}

// What a YMODEM receive did with names: files stored under a free name, files dropped.
std::string FileTransfer::StoredText(const Progress& progress) const {
  if (progress.protocol != Protocol::kYmodem || progress.sending) return {};
  std::string text;
  if (progress.outcome != Outcome::kDone && progress.filesDone > 0) {
    text += "; " + Files(progress.filesDone) + " gespeichert";
  }
  if (progress.filesSkipped > 0) {
    text += "; " + std::to_string(progress.filesSkipped) + " ohne brauchbaren Namen verworfen";
  }
  for (const auto& renamed : receiveFiles_->RenamedFiles()) {
    text +=
        "; " + Shown(renamed.sentAs) + " gespeichert als " + PathText(renamed.storedAs.filename());
  }
  return text;
}

}  // namespace marlin
