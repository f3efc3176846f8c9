#pragma once

#include <atomic>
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

// What the window shows of a running transfer beside the status line.
struct FileTransferView {
  std::optional<int> percent;  // of the batch where its size is known, else of the file
  std::string text;            // every line of what happens, for a panel or a tooltip
};

// XMODEM or YMODEM as the session runs it. While one runs, it takes the received stream over
// from the screen: each chunk goes to the machine on the receive thread at once, so a block
// is answered as it arrives, and its files are written, synced and renamed there. The
// window's thread ticks it, cancels or abandons it and reads its state without ever waiting
// for that work: it takes the machine only when it is free, and otherwise leaves the step
// (a tick, an Esc) for the receive thread to apply once the disk is done.
class FileTransfer final : public ReceiveObserver, private xmodem::Sink {
 public:
  using Clock = std::chrono::steady_clock;
  // Hands bytes to the line without waiting, on whichever thread the machine runs.
  using Line = std::function<void(std::span<const std::uint8_t>)>;

  // After Esc while receiving, what the sender still sends is dropped until the line has
  // been quiet this long, for at most kLongestDrain, before the screen gets the stream back.
  static constexpr std::chrono::seconds kDrainQuiet{1};
  static constexpr std::chrono::seconds kLongestDrain{10};
  // A peer silent this long gets a count-down to the end of the wait.
  static constexpr std::chrono::seconds kSilenceShown{2};

  FileTransfer(Line line, std::function<Clock::time_point()> clock);
  ~FileTransfer() override;
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // One at a time; the status shows how it starts. `file` of an XMODEM receive is replaced
  // once the transfer is complete (the user agreed); a YMODEM receive into `folder` never
  // replaces a file there: a name taken gets a free one.
  void StartXmodemSend(const std::filesystem::path& file,
                       xmodem::BlockSize blocks = xmodem::BlockSize::kShort);
  void StartXmodemReceive(const std::filesystem::path& file);
  void StartYmodemSend(std::vector<std::filesystem::path> files);
  void StartYmodemReceive(const std::filesystem::path& folder);
  // A receive into any store; `where` is named in the result's tooltip once files were kept.
  void StartReceive(xmodem::Protocol protocol, std::unique_ptr<xmodem::ReceiveFiles> files,
                    std::string where, std::string name = {});

  // From its start until its result has been taken.
  bool Running() const { return running_; }
  void Tick(Clock::time_point now);
  // Ends it with CAN to the other side.
  void Cancel();
  // Ends it without a word to a line that is gone or no longer ours; `why` is in the result.
  void Abandon(std::string_view why);
  // The status text when it changed since the last call: progress, or the result, which
  // ends the transfer. `reason` gets what the status line's tooltip should add.
  std::optional<std::string> TakeStatus(std::string& reason);
  // What happens, in full; nullopt when nothing runs.
  std::optional<FileTransferView> View(Clock::time_point now) const;

  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override;

 private:
  enum class Stop : std::uint8_t { kNone, kCancel, kAbandon };

  void SendBytes(std::span<const std::uint8_t> bytes) override;
  void Report(const xmodem::Progress& progress) override;
  xmodem::Sink& Sink() { return *this; }
  void Begin(std::unique_ptr<xmodem::Machine> machine, std::string name);
  // With machineMutex_ held: a cancel or abandon asked for meanwhile, then `step`.
  void Drive(const std::function<void()>& step);
  void ApplyStop();
  std::size_t Drain(std::span<const std::uint8_t> bytes, Clock::time_point now);
  xmodem::Progress Published() const;
  std::string ProgressText(const xmodem::Progress& progress) const;
  std::string ResultText(const xmodem::Progress& progress,
                         const std::vector<xmodem::RenamedFile>& renamed) const;
  std::string Detail(const xmodem::Progress& progress) const;

  Line line_;
  std::function<Clock::time_point()> clock_;
  // Lock order: machineMutex_, then statusMutex_, then whatever line_ takes (the session's
  // output queue). The window's thread takes machineMutex_ only with try_lock, and
  // statusMutex_ only to copy a value: neither is ever held across disk work it waits for.
  mutable std::mutex machineMutex_;  // the machine, its files and the drain
  mutable std::mutex statusMutex_;   // published_ and changed_
  std::optional<xmodem::DiskSendFiles> sendFiles_;
  std::unique_ptr<xmodem::ReceiveFiles> receiveFiles_;
  std::unique_ptr<xmodem::Machine> machine_;
  bool draining_ = false;
  Clock::time_point drainStarted_{};
  Clock::time_point drainHeard_{};
  xmodem::Progress published_;
  bool changed_ = false;  // a report came since the last status was taken
  std::atomic<bool> running_{false};
  std::atomic<Stop> stop_{Stop::kNone};
  std::atomic<bool> silenced_{false};  // the line is no longer the transfer's
  // Set on the window's thread before a transfer starts or is abandoned, read there only.
  std::string name_;       // XMODEM: the file's name as the user chose it
  std::string where_;      // a receive: the folder the files go to
  std::string abandoned_;  // why the line was given up
  std::string shown_;      // the last progress text taken
};

}  // namespace marlin
