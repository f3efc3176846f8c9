#include "persistence/ReceiveLog.h"

#include <cerrno>
#include <utility>

#include "platform/FileError.h"

namespace marlin {
namespace {

constexpr const char* kCannotWrite = "Fehler beim Schreiben der Logdatei";

}  // namespace

ReceiveLog::ReceiveLog(std::function<void()> failed) : failed_(std::move(failed)) {}
ReceiveLog::~ReceiveLog() = default;

void ReceiveLog::Open(const std::filesystem::path& path) {
  Close();
  std::lock_guard lock(mutex_);
  file_ = OpenStream(path, StreamMode::kAppend);
  if (!file_) throw FileError("Fehler beim Öffnen der Logdatei", path, errno);
  path_ = path;
}

void ReceiveLog::Write(std::span<const std::uint8_t> bytes) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!file_ || bytes.empty()) return;
    // The bytes usually only enter the buffer; a failure shows when the buffer spills. errno
    // is cleared so that a failure is not reported with the reason of an earlier call.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size() &&
        !std::ferror(file_.get())) {
      return;
    }
    FailLocked();
  }
  Failed();
}

void ReceiveLog::Flush() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    errno = 0;
    if (std::fflush(file_.get()) == 0) return;
    FailLocked();
  }
  Failed();
}

void ReceiveLog::FailLocked() noexcept {
  pendingError_ = errno != 0 ? errno : EIO;
  // The lost bytes cannot be written any more; closing here keeps Close from failing on
  // them a second time.
  file_.reset();
}

// Told without the lock, so whoever hears it may ask for the failure at once.
void ReceiveLog::Failed() noexcept {
  if (failed_) failed_();
}

void ReceiveLog::Close() {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  std::FILE* file = file_.release();
  const bool flushed = std::fflush(file) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) throw FileError(kCannotWrite, path_, flushError);
  if (!closed) throw FileError("Fehler beim Schließen der Logdatei", path_, errno);
}

bool ReceiveLog::IsOpen() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

std::optional<std::string> ReceiveLog::TakeFailure() {
  std::lock_guard lock(mutex_);
  if (pendingError_ == 0) return std::nullopt;
  return FileError(kCannotWrite, path_, std::exchange(pendingError_, 0)).what();
}

}  // namespace marlin
