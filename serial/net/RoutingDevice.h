/*
 * Puts a network device and a platform device behind one interface and switches between them with
 * the pointer active_. Open closes the device in use, repoints active_ and opens the new choice,
 * so the inline forwarders need no branch of their own. Calls that are not about the open line go
 * round the pointer: BeginScan, Present and WatchInputLines address the devices directly.
 */
#pragma once

#include <memory>

#include "serial/SerialDevice.h"
#include "serial/net/NetSerialDevice.h"

namespace marlin {

// Opens COM n on the network when ports/comN names a network port, and on the platform's
// own device otherwise; every other call goes to whichever of the two the last Open chose.
class RoutingDevice final : public SerialDevice {
 public:
  // Takes ownership of `local`, which must not be null: active_ starts out on it, so calls made
  // before the first Open, and the Close inside that Open, go through it.
  explicit RoutingDevice(std::unique_ptr<SerialDevice> local);

  // A failed Open leaves active_ on the device that was tried, so LastOpenFailure gives that
  // device's reason.
  bool Open(std::int32_t port, const std::filesystem::path& portsDir) override;
  bool IsOpen() const override { return active_->IsOpen(); }
  void Close() override { active_->Close(); }
  bool GetState(LineSettings& settings) override { return active_->GetState(settings); }
  bool SetState(const LineSettings& settings) override { return active_->SetState(settings); }
  std::int32_t QueuedInput() override { return active_->QueuedInput(); }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    return active_->Read(buffer, n);
  }
  WriteStatus WriteByte(std::uint8_t b) override { return active_->WriteByte(b); }
  std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n) override {
    return active_->WriteSome(data, n);
  }
  int WriteWaitDescriptor() const override { return active_->WriteWaitDescriptor(); }
  OpenFailure LastOpenFailure() const override { return active_->LastOpenFailure(); }
  bool Vanished() const override { return active_->Vanished(); }
  bool ProbeVanished() override { return active_->ProbeVanished(); }
  bool Present(std::int32_t port, const std::filesystem::path& portsDir) override;
  bool Connecting() override { return active_->Connecting(); }
  bool Remote() const override { return active_->Remote(); }
  bool RateSettable() const override { return active_->RateSettable(); }
  // Goes to local_ even while a network port is open, because Present asks local_ about the ports
  // that are not on the network.
  void BeginScan() override { local_->BeginScan(); }
  int ReadWaitDescriptor() const override { return active_->ReadWaitDescriptor(); }
  LineWaitSet WaitSet() const override { return active_->WaitSet(); }
  OpenFailure LossCause() const override { return active_->LossCause(); }
  std::optional<LineErrorCounts> LineErrors() override { return active_->LineErrors(); }
  ControlResult SetOutputLine(OutputLine line, bool on) override {
    return active_->SetOutputLine(line, on);
  }
  std::optional<InputLines> ReadInputLines() override { return active_->ReadInputLines(); }
  LineEvents ReadLineEvents() override { return active_->ReadLineEvents(); }
  std::optional<OutputLevels> ReadOutputLines() override { return active_->ReadOutputLines(); }
  std::string LineControlsRefusal() const override { return active_->LineControlsRefusal(); }
  // Both devices get the callback, since a later Open may switch to the other without registering
  // again. The copy has to come before the move.
  void WatchInputLines(std::function<void()> changed) override {
    local_->WatchInputLines(changed);
    net_.WatchInputLines(std::move(changed));
  }
  InputWatch InputLinesWatch() const override { return active_->InputLinesWatch(); }

 private:
  std::unique_ptr<SerialDevice> local_;
  NetSerialDevice net_;
  // Not owned: points at local_'s object or at net_ inside this very object. Declared after local_
  // because the constructor reads local_ to set it.
  SerialDevice* active_;
};

// The device layer of a TComPort: network ports, and the platform's serial ports.
std::unique_ptr<SerialDevice> MakeSerialDevice(const std::filesystem::path& lockDir = {});

}  // namespace marlin
