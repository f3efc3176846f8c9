#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/ReceiveObserver.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"

namespace marlin {

enum class FileTransferKind : std::uint8_t {
  kXmodemSend,
  kXmodemReceive,
  kYmodemSend,
  kYmodemReceive,
};

// XMODEM or YMODEM as the session runs it. While one runs, it takes the received stream over
// from the screen: each chunk goes to the machine on the receive thread at once, so a block
// is answered as it arrives. The session's thread ticks it, cancels or abandons it, and
// takes its status texts. One lock keeps the machine to one thread at a time.
class FileTransfer final : public ReceiveObserver, private xmodem::Sink {
 public:
  using Clock = std::chrono::steady_clock;
  // Hands bytes to the line without waiting, on whichever thread the machine runs.
  using Line = std::function<void(std::span<const std::uint8_t>)>;

  FileTransfer(Line line, std::function<Clock::time_point()> clock);
  ~FileTransfer() override;
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // One at a time; the status shows how it starts. `file` of an XMODEM receive is replaced
  // once the transfer is complete (the user agreed); a YMODEM receive into `folder` never
  // replaces a file there: a name taken gets a free one.
  void StartXmodemSend(const std::filesystem::path& file);
  void StartXmodemReceive(const std::filesystem::path& file);
  void StartYmodemSend(std::vector<std::filesystem::path> files);
  void StartYmodemReceive(const std::filesystem::path& folder);

  // From its start until its result has been taken.
  bool Running() const;
  void Tick(Clock::time_point now);
  // Ends it with CAN to the other side.
  void Cancel();
  // Ends it without a word to a line that is gone or no longer ours; `why` is in the result.
  void Abandon(std::string_view why);
  // The status text when it changed since the last call: progress, or the result, which
  // ends the transfer. `reason` gets what the status line's tooltip should add.
  std::optional<std::string> TakeStatus(std::string& reason);

  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override;

 private:
  void SendBytes(std::span<const std::uint8_t> bytes) override;
  void Report(const xmodem::Progress& progress) override;
  xmodem::Sink& Sink() { return *this; }
  void Begin(std::unique_ptr<xmodem::Machine> machine, std::string name);
  std::string Detail(const xmodem::Progress& progress) const;
  std::string ProgressText(const xmodem::Progress& progress) const;
  std::string ResultText(const xmodem::Progress& progress) const;
  std::string StoredText(const xmodem::Progress& progress) const;

  Line line_;
  std::function<Clock::time_point()> clock_;
  mutable std::mutex mutex_;
  std::optional<xmodem::DiskSendFiles> sendFiles_;
  std::optional<xmodem::DiskReceiveFiles> receiveFiles_;
  std::unique_ptr<xmodem::Machine> machine_;
  std::string name_;       // XMODEM: the file's name as the user chose it
  std::string where_;      // a receive: the folder the files go to
  std::string abandoned_;  // why the line was given up
  std::string shown_;      // the last progress text taken
  bool changed_ = false;   // a report came since the last status was taken
};

}  // namespace marlin
