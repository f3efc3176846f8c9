#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/FilePtr.h"

namespace marlin {

inline constexpr const char* kCaptureFileName = "Mitschnitt.txt";

// How the capture writes what was received.
enum class CaptureForm {
  kLines,  // one line per received line, its time in front; CR and NUL dropped
  kHex,    // rows of sixteen bytes as the hex monitor shows them, each with its time
};

// "Mitschnitt.txt": what was received, with times, appended beside "Logfile.txt".
//
// Open and Close run on the main thread and throw IoError. Write runs on the receive thread,
// allocates nothing and never throws; a failed write closes the file and keeps the reason
// for the window (TakeFailure), as the log does. Flush hands what is buffered to the system.
// The file stays open across a lost line and a port change: the capture goes on where it was.
class ReceiveCapture {
 public:
  using Time = std::chrono::system_clock::time_point;

  void Open(const std::filesystem::path& path, CaptureForm form);
  void Write(std::span<const std::uint8_t> bytes, Time time) noexcept;
  void Flush() noexcept;
  void Close();
  bool IsOpen() const;
  // Bytes written to the file since Open.
  std::uint64_t Written() const;
  std::filesystem::path Path() const;
  CaptureForm Form() const;
  std::optional<std::string> TakeFailure();

 private:
  void WriteLines(std::span<const std::uint8_t> bytes, Time time);
  void WriteHex(std::span<const std::uint8_t> bytes, Time time);
  void Put(const char* data, std::size_t size);
  void FailLocked() noexcept;

  mutable std::mutex mutex_;
  FilePtr file_;
  std::filesystem::path path_;
  CaptureForm form_ = CaptureForm::kLines;
  bool atLineStart_ = true;
  bool failed_ = false;  // a write of this chunk failed; the rest of it is dropped
  std::uint64_t offset_ = 0;
  std::uint64_t written_ = 0;
  int pendingError_ = 0;
};

}  // namespace marlin
