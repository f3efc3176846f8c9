#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transfer/Xmodem.h"

namespace marlin::sim {

// The target's side of an XMODEM, YMODEM or ZMODEM transfer, run by the monitor's commands
// XSEND, XRECV, YSEND, YRECV, ZSEND and ZRECV on files in its store directory.
class FileTransfer : public xmodem::Sink {
 public:
  // Starts the transfer a command asks for, or returns why it cannot (a text for the line).
  static std::variant<std::unique_ptr<FileTransfer>, std::string> Start(
      std::string_view command, std::string_view arguments, const std::filesystem::path& store);
  explicit FileTransfer(std::string command);
  ~FileTransfer() override;

  // What the line brought; returns what the target sends back.
  std::string Feed(std::string_view bytes, xmodem::Clock::time_point now);
  std::string Tick(xmodem::Clock::time_point now);
  bool Finished() const { return machine_->Finished(); }
  // The line shown once the transfer has ended.
  std::string Result() const;

  void SendBytes(std::span<const std::uint8_t> bytes) override;
  void Report(const xmodem::Progress&) override {}

 private:
  static void StartZmodem(FileTransfer& transfer, bool sending,
                          const std::vector<std::filesystem::path>& paths,
                          const std::filesystem::path& store, xmodem::Clock::time_point now);

  std::string command_;
  std::string out_;
  std::unique_ptr<xmodem::SendFiles> sendFiles_;
  std::unique_ptr<xmodem::ReceiveFiles> receiveFiles_;
  std::unique_ptr<xmodem::Machine> machine_;
};

}  // namespace marlin::sim
