#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/Files.h"

namespace marlin {

// "Logfile.txt": the raw received bytes, appended across runs through a buffered file.
//
// Open and Close run on the main thread and throw IoError. Write and Flush run on the
// receive worker and never throw. A failed write or flush (disk full, file size limit)
// closes the file and keeps the failure for the window to report, so the worker goes on
// receiving; opening the log again starts recording again.
class ReceiveLog {
 public:
  // `failed` runs on the writing thread, without the log's lock, when a write fails.
  explicit ReceiveLog(std::function<void()> failed = {});
  ~ReceiveLog();
  ReceiveLog(const ReceiveLog&) = delete;
  ReceiveLog& operator=(const ReceiveLog&) = delete;

  void Open(const std::filesystem::path& path);  // append, or create empty
  void Write(std::span<const std::uint8_t> bytes) noexcept;
  // Hands the buffered bytes to the system, so that a crash loses none of them.
  void Flush() noexcept;
  void Close();
  bool IsOpen() const;

  // The failure of a write since the last call, if any, as a text for the status line.
  std::optional<std::string> TakeFailure();

 private:
  mutable std::mutex mutex_;
  FilePtr file_;
  std::filesystem::path path_;
  void FailLocked() noexcept;
  void Failed() noexcept;

  std::function<void()> failed_;

  int pendingError_ = 0;  // errno of a failed write not yet taken; kept as a number so
                          // that the worker allocates nothing
};

}  // namespace marlin
