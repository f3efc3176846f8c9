#include "serial/ComPort.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <utility>

#include "serial/DeviceName.h"
#include "serial/net/RoutingDevice.h"

namespace marlin {

namespace {

constexpr std::int32_t kOneStopBitCode = 0;
constexpr std::uint8_t kDataBits = 8;

// A full output queue is waited out rather than losing the byte, but only so long: a line
// that stays blocked (flow control held off, the far end gone) must not freeze the caller.
constexpr auto kFullQueueWait = std::chrono::seconds(2);
constexpr auto kFullQueueRetryPause = std::chrono::milliseconds(1);

std::uint8_t LowByte(std::int32_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

bool SameLine(const LineSettings& a, const LineSettings& b) {
  return a.Baud == b.Baud && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits;
}

}  // namespace

std::int32_t SerialDevice::WriteSome(const std::uint8_t* data, std::int32_t n) {
  std::int32_t taken = 0;
  while (taken < n && WriteByte(data[taken]) == WriteStatus::kWritten) ++taken;
  return taken;
}

TComPort::TComPort(std::filesystem::path portsDir)
    : TComPort(MakeSerialDevice(), std::move(portsDir)) {}

TComPort::TComPort(std::unique_ptr<SerialDevice> device, std::filesystem::path portsDir,
                   std::filesystem::path fallbackPortsDir)
    : device_(std::move(device)),
      portsDir_(std::move(portsDir)),
      fallbackPortsDir_(std::move(fallbackPortsDir)) {}

TComPort::~TComPort() {
  Close();
}

bool TComPort::Open() {
  std::lock_guard lock(mutex_);
  return OpenLocked();
}

void TComPort::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

// A dangling link counts as a link: a pinned adapter that is unplugged stays pinned.
const std::filesystem::path& TComPort::LinkDirLocked(std::int32_t port) const {
  if (fallbackPortsDir_.empty()) return portsDir_;
  std::error_code error;
  const auto linked = [port, &error](const std::filesystem::path& dir) {
    return std::filesystem::exists(
        std::filesystem::symlink_status(dir / PortLinkName(port), error));
  };
  return !linked(portsDir_) && linked(fallbackPortsDir_) ? fallbackPortsDir_ : portsDir_;
}

bool TComPort::OpenLocked() {
  configOK_ = false;
  settingsRejected_ = false;
  CloseLocked();
  if (!device_->Open(port_, LinkDirLocked(port_))) return false;
  // From here on the port stays open whatever the configuration comes to, so a port that
  // refuses its settings still carries bytes with the settings it kept.
  settingsRejected_ = true;
  LineSettings settings;
  if (!device_->GetState(settings)) return false;
  settings.Baud = baud_;
  settings.ByteSize = kDataBits;
  settings.Parity = LowByte(parity_);
  settings.StopBits = LowByte(stopbits_);
  const bool applied = device_->SetState(settings);
  if (applied && device_->Remote()) {
    pending_ = true;
    requested_ = settings;
    settingsRejected_ = false;
    // A connection can end before we ask, failed or up: it is settled here at once.
    ConnectingLocked();
    return configOK_;
  }
  configOK_ = applied;
  settingsRejected_ = !configOK_;
  // The flow control is the driver's own: what it kept after taking ours, or, where that
  // cannot be read back, what it had before.
  LineSettings kept = settings;
  flow_ = configOK_ && device_->GetState(kept) ? kept.Flow : settings.Flow;
  return configOK_;
}

bool TComPort::Connecting() {
  std::lock_guard lock(mutex_);
  return ConnectingLocked();
}

// What the far end confirmed is read back and held against what was asked, as a local
// driver's settings are.
bool TComPort::ConnectingLocked() {
  if (!pending_) return false;
  if (device_->Connecting()) return true;
  pending_ = false;
  LineSettings confirmed;
  const bool up = device_->IsOpen();
  configOK_ = up && device_->GetState(confirmed) && SameLine(confirmed, requested_);
  settingsRejected_ = up && !configOK_;
  if (std::exchange(reopening_, false) && !configOK_) LoseLocked();
  return false;
}

std::filesystem::path TComPort::LinkDirOf(std::int32_t port) const {
  std::lock_guard lock(mutex_);
  return LinkDirLocked(port);
}

bool TComPort::Remote() const {
  std::lock_guard lock(mutex_);
  return device_->Remote();
}

bool TComPort::RateSettable() const {
  std::lock_guard lock(mutex_);
  return device_->RateSettable();
}

void TComPort::CloseLocked() {
  lost_ = false;
  flow_ = FlowControl::kNone;
  pending_ = false;
  reopening_ = false;
  if (device_->IsOpen()) device_->Close();
}

void TComPort::NoteLossLocked() {
  if (LiveLocked() && device_->Vanished()) LoseLocked();
}

// The descriptor stays open, unused, until ReleaseLost: a thread that meets the loss must not
// free a number that a watcher on another thread may still be polling.
void TComPort::LoseLocked() {
  lost_ = true;
  flow_ = FlowControl::kNone;
  pending_ = false;
  reopening_ = false;
}

void TComPort::ReleaseLost() {
  std::lock_guard lock(mutex_);
  if (lost_ && device_->IsOpen()) device_->Close();
}

void TComPort::DiscardBufferedLocked() {
  rxCount_ = 0;
  rxPos_ = 0;
}

OpenFailure TComPort::LastOpenFailure() const {
  std::lock_guard lock(mutex_);
  if (configOK_) return {};
  OpenFailure failure = device_->LastOpenFailure();
  if (settingsRejected_) failure.kind = OpenFailure::Kind::kSettingsRejected;
  return failure;
}

bool TComPort::CheckLine() {
  std::lock_guard lock(mutex_);
  if (LiveLocked() && device_->ProbeVanished()) LoseLocked();
  return lost_;
}

bool TComPort::Lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

bool TComPort::DevicePresent() {
  std::lock_guard lock(mutex_);
  return device_->Present(port_, LinkDirLocked(port_));
}

bool TComPort::ReopenLost() {
  std::lock_guard lock(mutex_);
  if (!lost_) return false;
  const bool configured = OpenLocked();
  if (configured) return true;
  if (pending_) {
    reopening_ = true;
    return true;
  }
  if (!device_->IsOpen()) LoseLocked();
  return false;
}

void TComPort::BeginScan() {
  std::lock_guard lock(mutex_);
  device_->BeginScan();
}

OpenFailure TComPort::LossCause() const {
  std::lock_guard lock(mutex_);
  return lost_ ? device_->LossCause() : OpenFailure{};
}

std::optional<LineErrorCounts> TComPort::LineErrors() {
  std::lock_guard lock(mutex_);
  if (!device_->IsOpen()) return std::nullopt;
  return device_->LineErrors();
}

ControlResult TComPort::SetOutputLine(OutputLine line, bool on) {
  std::lock_guard lock(mutex_);
  if (!LiveLocked()) return ControlRefused(kPortNotOpen);
  return device_->SetOutputLine(line, on);
}

std::optional<InputLines> TComPort::ReadInputLines() {
  std::lock_guard lock(mutex_);
  if (!LiveLocked()) return std::nullopt;
  return device_->ReadInputLines();
}

std::optional<OutputLevels> TComPort::ReadOutputLines() {
  std::lock_guard lock(mutex_);
  if (!LiveLocked()) return std::nullopt;
  return device_->ReadOutputLines();
}

std::string TComPort::LineControlsRefusal() const {
  std::lock_guard lock(mutex_);
  return device_->LineControlsRefusal();
}

void TComPort::WatchInputLines(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  device_->WatchInputLines(std::move(changed));
}

InputWatch TComPort::InputLinesWatch() const {
  std::lock_guard lock(mutex_);
  if (!LiveLocked()) return InputWatch::kNone;
  return device_->InputLinesWatch();
}

void TComPort::ReopenIfOpenLocked() {
  if (!LiveLocked()) return;
  CloseLocked();
  OpenLocked();
}

std::int32_t TComPort::InCount() {
  std::lock_guard lock(mutex_);
  return InCountLocked();
}

std::int32_t TComPort::InCountLocked() {
  std::int32_t count = LiveLocked() ? device_->QueuedInput() : 0;
  if (BufferedLocked()) count += rxCount_ - rxPos_;
  return count;
}

std::optional<std::uint8_t> TComPort::TakeByte() {
  std::lock_guard lock(mutex_);
  if (BufferedLocked()) return rxBuffer_[static_cast<std::size_t>(rxPos_++)];
  if (!LiveLocked()) return std::nullopt;
  const std::int32_t n = std::min(InCountLocked(), kMaxRefill);
  NoteLossLocked();
  if (n <= 0 || lost_) return std::nullopt;
  // Never more than the driver holds, so the read returns at once.
  rxCount_ = std::clamp(device_->Read(rxBuffer_.data(), n), 0, n);
  rxPos_ = 0;
  NoteLossLocked();
  if (rxCount_ == 0) return std::nullopt;
  rxPos_ = 1;
  return rxBuffer_[0];
}

std::size_t TComPort::TakeChunk(std::span<std::uint8_t> into) {
  std::lock_guard lock(mutex_);
  if (into.empty()) return 0;
  if (BufferedLocked()) {
    const auto n = std::min(static_cast<std::size_t>(rxCount_ - rxPos_), into.size());
    std::copy_n(rxBuffer_.begin() + rxPos_, n, into.begin());
    rxPos_ += static_cast<std::int32_t>(n);
    // Echoes go in at the fill level: with the buffer taken out, they start again at 0.
    if (!BufferedLocked()) DiscardBufferedLocked();
    return n;
  }
  if (!LiveLocked()) return 0;
  const std::int32_t want =
      std::min({InCountLocked(), kMaxRefill,
                static_cast<std::int32_t>(std::min<std::size_t>(into.size(), INT32_MAX))});
  NoteLossLocked();
  if (want <= 0 || lost_) return 0;
  // Never more than the driver holds, so the read returns at once.
  const std::int32_t got = std::clamp(device_->Read(into.data(), want), 0, want);
  NoteLossLocked();
  return static_cast<std::size_t>(got);
}

std::uint8_t TComPort::ReadByte() {
  return TakeByte().value_or(0);
}

bool TComPort::SendByte(std::uint8_t b) {
  std::unique_lock lock(mutex_);
  if (!LiveLocked()) return true;
  WriteStatus status = device_->WriteByte(b);
  // The lock is let go while the queue drains, so the receive worker keeps reading: a far
  // end that waits for us to take its output before it takes ours would otherwise stall
  // both directions.
  const auto deadline = std::chrono::steady_clock::now() + kFullQueueWait;
  while (status == WriteStatus::kQueueFull && std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    std::this_thread::sleep_for(kFullQueueRetryPause);
    lock.lock();
    status = LiveLocked() ? device_->WriteByte(b) : WriteStatus::kFailed;
  }
  NoteLossLocked();
  if (local_) EchoLocked(b);
  return status == WriteStatus::kWritten;
}

std::size_t TComPort::WriteAvailable(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (!LiveLocked()) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  const std::int32_t taken = std::clamp(device_->WriteSome(bytes.data(), n), 0, n);
  NoteLossLocked();
  if (local_) {
    for (const std::uint8_t b : bytes.first(static_cast<std::size_t>(taken))) EchoLocked(b);
  }
  return static_cast<std::size_t>(taken);
}

int TComPort::WriteWaitDescriptor() const {
  std::lock_guard lock(mutex_);
  return LiveLocked() ? device_->WriteWaitDescriptor() : -1;
}

int TComPort::ReadWaitDescriptor() const {
  std::lock_guard lock(mutex_);
  return LiveLocked() ? device_->ReadWaitDescriptor() : -1;
}

LineWaitSet TComPort::WaitSet() const {
  std::lock_guard lock(mutex_);
  return LiveLocked() ? device_->WaitSet() : LineWaitSet{};
}

bool TComPort::KeepForReconnect() {
  std::lock_guard lock(mutex_);
  if (!device_->Remote() || device_->IsOpen() || pending_) return false;
  lost_ = true;
  return true;
}

void TComPort::EchoLocked(std::uint8_t b) {
  // The echo goes in at the fill level and the buffer is never compacted, so once the fill
  // level reaches the limit echoes are dropped until the next refill from the driver.
  if (rxCount_ < kEchoLimit) rxBuffer_[static_cast<std::size_t>(rxCount_++)] = b;
}

bool TComPort::Opened() const {
  std::lock_guard lock(mutex_);
  return LiveLocked();
}

bool TComPort::ConfigOK() const {
  std::lock_guard lock(mutex_);
  return configOK_;
}

FlowControl TComPort::Flow() const {
  std::lock_guard lock(mutex_);
  return flow_;
}

std::int32_t TComPort::Read(const std::int32_t& field) const {
  std::lock_guard lock(mutex_);
  return field;
}

// Only a new value reopens an open port, so assigning the present one loses nothing the
// driver holds.
void TComPort::Change(std::int32_t& field, std::int32_t value) {
  std::lock_guard lock(mutex_);
  if (value == field) return;
  field = value;
  ReopenIfOpenLocked();
}

std::int32_t TComPort::Baud() const {
  return Read(baud_);
}

void TComPort::SetBaud(std::int32_t baud) {
  Change(baud_, baud);
}

std::int32_t TComPort::Port() const {
  return Read(port_);
}

void TComPort::SetPort(std::int32_t port) {
  std::lock_guard lock(mutex_);
  if (port == port_) return;
  DiscardBufferedLocked();
  port_ = port;
  ReopenIfOpenLocked();
}

std::int32_t TComPort::Stopbits() const {
  return Read(stopbits_);
}

void TComPort::SetStopbits(std::int32_t code) {
  std::lock_guard lock(mutex_);
  // One and a half stop bits and every unknown code are not kept.
  stopbits_ = code == kOneStopBitCode ? kOneStopBitCode : kDefaultStopbits;
  ReopenIfOpenLocked();
}

std::int32_t TComPort::Parity() const {
  return Read(parity_);
}

void TComPort::SetParity(std::int32_t code) {
  Change(parity_, code);
}

bool TComPort::Local() const {
  std::lock_guard lock(mutex_);
  return local_;
}

void TComPort::SetLocal(bool on) {
  std::lock_guard lock(mutex_);
  local_ = on;
}

}  // namespace marlin
