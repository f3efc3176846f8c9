#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/SerialDevice.h"

namespace marlin::test {

// One call of SetOutputLine as the device saw it, with the time it came.
struct ControlCall {
  OutputLine line;
  bool on;
  std::chrono::steady_clock::time_point at;
};

// What the test sets and the device records, shared with the line's thread: a board with
// modem lines behind a pseudo-terminal.
class Board {
 public:
  std::vector<ControlCall> Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::pair<OutputLine, bool>> Steps() const {
    std::vector<std::pair<OutputLine, bool>> steps;
    for (const ControlCall& call : Calls()) steps.emplace_back(call.line, call.on);
    return steps;
  }
  void Record(OutputLine line, bool on) {
    const std::lock_guard lock(mutex_);
    calls_.push_back({line, on, std::chrono::steady_clock::now()});
  }
  // The input lines change; a device that tells of changes tells.
  void SetInputs(const InputLines& inputs) {
    std::function<void()> tell;
    {
      const std::lock_guard lock(mutex_);
      inputs_ = inputs;
      if (watch == InputWatch::kNotified) tell = changed_;
    }
    if (tell) tell();
  }
  std::optional<InputLines> Inputs() {
    const std::lock_guard lock(mutex_);
    ++inputReads_;
    return inputs_;
  }
  int InputReads() const {
    const std::lock_guard lock(mutex_);
    return inputReads_;
  }
  void SetChanged(std::function<void()> changed) {
    const std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
  }

  // Set before the session starts.
  InputWatch watch = InputWatch::kNotified;
  FlowControl flow = FlowControl::kNone;
  std::string dtrRefusal;  // the driver's reason for refusing DTR; empty: it takes it

 private:
  mutable std::mutex mutex_;
  std::vector<ControlCall> calls_;
  InputLines inputs_;
  int inputReads_ = 0;
  std::function<void()> changed_;
};

// A pseudo-terminal as a line with modem lines: the controls are recorded, the input lines
// are the test's.
class ModemLine final : public SerialDevice {
 public:
  ModemLine(std::unique_ptr<SerialDevice> line, Board& board)
      : line_(std::move(line)), board_(board) {}

  bool Open(std::int32_t port, const std::filesystem::path& dir) override {
    return line_->Open(port, dir);
  }
  bool IsOpen() const override { return line_->IsOpen(); }
  void Close() override { line_->Close(); }
  bool GetState(LineSettings& settings) override {
    if (!line_->GetState(settings)) return false;
    settings.Flow = board_.flow;
    return true;
  }
  bool SetState(const LineSettings& settings) override { return line_->SetState(settings); }
  std::int32_t QueuedInput() override { return line_->QueuedInput(); }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    return line_->Read(buffer, n);
  }
  WriteStatus WriteByte(std::uint8_t b) override { return line_->WriteByte(b); }
  std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n) override {
    return line_->WriteSome(data, n);
  }
  int ReadWaitDescriptor() const override { return line_->ReadWaitDescriptor(); }
  int WriteWaitDescriptor() const override { return line_->WriteWaitDescriptor(); }
  bool Vanished() const override { return line_->Vanished(); }
  bool ProbeVanished() override { return line_->ProbeVanished(); }
  bool Present(std::int32_t port, const std::filesystem::path& dir) override {
    return line_->Present(port, dir);
  }

  ControlResult SetOutputLine(OutputLine line, bool on) override {
    if (line == OutputLine::kDtr && !board_.dtrRefusal.empty()) {
      return ControlRefused(board_.dtrRefusal);
    }
    board_.Record(line, on);
    return ControlDone();
  }
  std::optional<InputLines> ReadInputLines() override { return board_.Inputs(); }
  std::string LineControlsRefusal() const override { return {}; }
  void WatchInputLines(std::function<void()> changed) override {
    board_.SetChanged(std::move(changed));
  }
  InputWatch InputLinesWatch() const override { return board_.watch; }

 private:
  std::unique_ptr<SerialDevice> line_;
  Board& board_;
};

}  // namespace marlin::test
