#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/target-sim/FileTransfer.h"
#include "tools/target-sim/HexReceiver.h"
#include "tools/target-sim/Options.h"

namespace marlin::sim {

// The simulated target's monitor: takes the bytes the terminal sends and answers with the
// bytes the target would send back. It echoes what is typed (the terminal never does), runs
// a command at CR and answers with lines ended by CR LF. HEXIN switches to the upload
// receiver, which takes whole lines silently and answers each one. ENTER takes typed lines,
// echoed as at the prompt, into a file until a line holding only ".".
class Monitor {
 public:
  explicit Monitor(std::filesystem::path storeDir, ReceiverFaults faults = {});
  ~Monitor();

  // The banner and the first prompt.
  std::string Start();
  // Handles received bytes; returns what the target sends in answer.
  std::string Feed(std::string_view input);

  // After an end line with a store delay: the monitor drops its input until FinishStoring,
  // which the caller runs once the delay has passed and which returns the held answer.
  bool Storing() const { return storing_.has_value(); }
  std::string FinishStoring();
  // While an XMODEM or YMODEM transfer runs, the caller runs Tick often (its time-outs).
  bool Transferring() const { return transfer_ != nullptr; }
  std::string Tick();

  // After the block named by --stall-after: the caller stops taking bytes from the line.
  bool LineStopped() const { return lineStopped_; }

 private:
  void PromptByte(char c, std::string& out);
  void ReceiveByte(char c, std::string& out);
  void ReceiveLine(std::string& out);
  void EndTransfer(std::string answer, std::string& out);
  void RunCommand(std::string_view line, std::string& out);
  void StartReceiver(std::string_view name, std::string& out);
  void Flood(std::string_view argument, std::string& out);
  void StartTransfer(std::string_view command, std::string_view arguments, std::string& out);
  std::string TransferOutput(std::string bytes);
  void StartEntering(std::string_view name, std::string& out);
  void EnterLine(std::string& out);

  std::filesystem::path storeDir_;
  std::string line_;
  bool lineTooLong_ = false;
  std::unique_ptr<HexReceiver> receiver_;
  std::unique_ptr<FileTransfer> transfer_;
  // Set while the receiver refuses the file: the next line is answered with this error.
  std::optional<std::string> refusal_;
  // Set while ENTER takes typed lines into this file; they collect in entered_.
  std::optional<std::string> enterName_;
  std::string entered_;
  ReceiverFaults faults_;
  std::int64_t blocks_ = 0;  // block lines of the current file so far
  bool silent_ = false;
  bool lineStopped_ = false;
  std::optional<std::string> storing_;  // the answer held back while the file is stored
};

}  // namespace marlin::sim
