/*
 * Appends received bytes to a file, either as time-stamped text lines or as hex rows. Write picks
 * the form and sends all output through Put, which marks the chunk as failed on the first error;
 * Write then closes the file and keeps the error number until TakeFailure fetches it. One mutex
 * guards the whole state, and the private helpers rely on the caller holding it. The line state
 * and the hex offset carry over from one chunk to the next.
 */
#include "persistence/ReceiveCapture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "persistence/HexRows.h"
#include "platform/FileError.h"
#include "platform/Files.h"

namespace marlin {

namespace {

constexpr const char* kCannotWrite = "Fehler beim Schreiben des Mitschnitts";
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kNul = 0x00;
constexpr char kLineEnd = '\n';

bool Dropped(std::uint8_t byte) {
  return byte == kCarriageReturn || byte == kNul;
}

}  // namespace

void ReceiveCapture::Open(const std::filesystem::path& path, CaptureForm form) {
  // Close takes the same non-recursive mutex, so it must run before the lock below.
  Close();
  const std::lock_guard lock(mutex_);
  file_ = OpenStream(path, StreamMode::kAppend);
  if (!file_) throw FileError("Fehler beim Öffnen des Mitschnitts", path, errno);
  path_ = path;
  form_ = form;
  atLineStart_ = true;
  // Offsets count from this opening, even when the file already has content.
  offset_ = 0;
  written_ = 0;
}

void ReceiveCapture::Write(std::span<const std::uint8_t> bytes, Time time) noexcept {
  const std::lock_guard lock(mutex_);
  if (!file_ || bytes.empty()) return;
  failed_ = false;
  // fwrite need not set errno, so a value left by an earlier call could pass for the reason.
  errno = 0;
  if (form_ == CaptureForm::kLines) {
    WriteLines(bytes, time);
  } else {
    WriteHex(bytes, time);
  }
  if (failed_) FailLocked();
}

// A line's time is the time its first byte arrived; its line feed ends it.
void ReceiveCapture::WriteLines(std::span<const std::uint8_t> bytes, Time time) {
  std::array<char, kTimeStampChars> stamp{};
  while (!bytes.empty() && !failed_) {
    if (atLineStart_) {
      const auto first = std::find_if_not(bytes.begin(), bytes.end(), Dropped);
      // Only dropped bytes so far: no stamp is written, and the line stays unstarted until a byte
      // that counts arrives.
      if (first == bytes.end()) return;
      bytes = bytes.subspan(static_cast<std::size_t>(first - bytes.begin()));
      const std::string_view text = FormatTimeStamp(time, stamp);
      Put(text.data(), text.size());
      atLineStart_ = false;
    }
    const auto end = std::find(bytes.begin(), bytes.end(), kLineFeed);
    // What lies up to the line feed goes out in runs between the dropped bytes.
    auto run = bytes.begin();
    while (run != end) {
      const auto stop = std::find_if(run, end, Dropped);
      Put(reinterpret_cast<const char*>(&*run), static_cast<std::size_t>(stop - run));
      // Steps over the dropped byte. Two in a row give an empty run, which Put ignores.
      run = stop == end ? end : stop + 1;
    }
    // The chunk ended inside a line: atLineStart_ stays false, so the next chunk continues it
    // without a second stamp. "AB" and then "C\r\n" give one line "ABC" with the time of the first
    // chunk.
    if (end == bytes.end()) return;
    Put(&kLineEnd, 1);
    atLineStart_ = true;
    bytes = bytes.subspan(static_cast<std::size_t>(end - bytes.begin()) + 1);
  }
}

void ReceiveCapture::WriteHex(std::span<const std::uint8_t> bytes, Time time) {
  std::array<char, kTimeStampChars> stamp{};
  std::array<char, kHexRowChars> row{};
  const std::string_view stampText = FormatTimeStamp(time, stamp);
  while (!bytes.empty() && !failed_) {
    // Rows are not filled up across chunks: 20 bytes give rows of 16 and 4, and the next chunk
    // starts a new row at offset 20.
    const std::size_t n = std::min(bytes.size(), kHexRowBytes);
    const std::string_view rowText = FormatHexRow(offset_, bytes.first(n), row);
    Put(stampText.data(), stampText.size());
    Put(rowText.data(), rowText.size());
    Put(&kLineEnd, 1);
    offset_ += n;
    bytes = bytes.subspan(n);
  }
}

void ReceiveCapture::Put(const char* data, std::size_t size) {
  if (failed_ || size == 0) return;
  if (std::fwrite(data, 1, size, file_.get()) != size || std::ferror(file_.get())) {
    failed_ = true;
    return;
  }
  // Counts stamps and line ends as well, and bytes that may still sit in the stream's buffer.
  written_ += size;
}

void ReceiveCapture::Flush() noexcept {
  const std::lock_guard lock(mutex_);
  if (!file_) return;
  errno = 0;
  if (std::fflush(file_.get()) == 0) return;
  FailLocked();
}

void ReceiveCapture::FailLocked() noexcept {
  // Read before the file is closed, since closing may change errno. EIO stands in for an unset
  // errno because 0 means no failure in pendingError_.
  pendingError_ = errno != 0 ? errno : EIO;
  file_.reset();
}

void ReceiveCapture::Close() {
  const std::lock_guard lock(mutex_);
  if (!file_) return;
  // Giving up ownership first leaves the capture closed even when an exception follows.
  std::FILE* file = file_.release();
  const bool flushed = std::fflush(file) == 0;
  // Saved because fclose may overwrite it; the file is closed even after a failed flush.
  const int flushError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) throw FileError(kCannotWrite, path_, flushError);
  if (!closed) throw FileError("Fehler beim Schließen des Mitschnitts", path_, errno);
}

bool ReceiveCapture::IsOpen() const {
  const std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

std::uint64_t ReceiveCapture::Written() const {
  const std::lock_guard lock(mutex_);
  return written_;
}

// Returns a copy, since a reference would be read after the lock is gone.
std::filesystem::path ReceiveCapture::Path() const {
  const std::lock_guard lock(mutex_);
  return path_;
}

CaptureForm ReceiveCapture::Form() const {
  const std::lock_guard lock(mutex_);
  return form_;
}

std::optional<std::string> ReceiveCapture::TakeFailure() {
  const std::lock_guard lock(mutex_);
  if (pendingError_ == 0) return std::nullopt;
  // Fetching resets the number to 0, so a failure is reported once.
  return FileError(kCannotWrite, path_, std::exchange(pendingError_, 0)).what();
}

}  // namespace marlin
