#include "serial/net/NetSerialDevice.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace marlin {

namespace {

// Received data is held up to this much; beyond it the socket is left unread, so a fast
// sender is slowed by TCP itself instead of filling our memory.
constexpr std::size_t kIncomingLimit = 65536;
constexpr std::size_t kReceiveChunk = 4096;
// Data taken per write: bounded, so the escaped bytes that wait never grow past twice this.
constexpr std::int32_t kLargestWrite = 4096;

}  // namespace

bool NetSerialDevice::Open(std::int32_t port, const std::filesystem::path& portsDir) {
  Close();
  failure_ = {};
  const std::optional<NetPortAddress> address = NetPortOf(port, portsDir);
  if (!address) {
    failure_.kind = OpenFailure::Kind::kNoDevice;
    return false;
  }
  address_ = *address;
  failure_.device = address_.Text();
  deadline_ = Clock::now() + kNetAnswerTime;
  lookup_ = std::make_unique<NameLookup>(address_.host, address_.service);
  state_ = State::kLookingUp;
  return true;
}

void NetSerialDevice::Close() {
  state_ = State::kClosed;
  lookup_.reset();
  candidates_.clear();
  socket_.Reset();
  telnet_ = Rfc2217Client{};
  incoming_.clear();
  inHead_ = 0;
  outgoing_.clear();
  ended_ = false;
}

bool NetSerialDevice::Connecting() {
  Pump();
  return state_ == State::kLookingUp || state_ == State::kConnecting ||
         state_ == State::kNegotiating;
}

bool NetSerialDevice::RateSettable() const {
  return Speaks2217();
}

// The far device's settings as the server confirmed them. Raw TCP cannot tell, so the
// asked ones stand.
bool NetSerialDevice::GetState(LineSettings& settings) {
  settings = Speaks2217() ? telnet_.Confirmed() : wanted_;
  return IsOpen();
}

bool NetSerialDevice::SetState(const LineSettings& settings) {
  if (!IsOpen()) return false;
  wanted_ = settings;
  if (Speaks2217() && state_ >= State::kNegotiating) {
    telnet_.RequestSettings(wanted_, outgoing_);
    Flush();
  }
  return true;
}

void NetSerialDevice::Pump() {
  switch (state_) {
    case State::kClosed:
      return;
    case State::kLookingUp:
      PumpLookup();
      break;
    case State::kConnecting:
      PumpConnect();
      break;
    case State::kNegotiating:
      PumpTraffic();
      break;
    case State::kOpen:
      PumpTraffic();
      return;
  }
  if (state_ != State::kClosed && state_ != State::kOpen && Clock::now() >= deadline_) {
    Fail(OpenFailure::Kind::kNoAnswer);
  }
}

void NetSerialDevice::PumpLookup() {
  const std::optional<LookupResult> result = lookup_->Poll();
  if (!result) return;
  lookup_.reset();
  if (result->addresses.empty()) {
    Fail(OpenFailure::Kind::kHostNotFound);
    return;
  }
  candidates_ = result->addresses;
  nextCandidate_ = 0;
  ConnectNext();
}

// A name can stand for several addresses (IPv6 and IPv4 for "localhost"): each is tried in
// turn, and the last one's error is the one reported.
void NetSerialDevice::ConnectNext() {
  while (nextCandidate_ < candidates_.size()) {
    int error = 0;
    if (socket_.StartConnect(candidates_[nextCandidate_++], error)) {
      state_ = State::kConnecting;
      return;
    }
    lastConnectError_ = error;
  }
  Fail(IsConnectionRefused(lastConnectError_) ? OpenFailure::Kind::kRefused
                                              : OpenFailure::Kind::kOther,
       lastConnectError_);
}

void NetSerialDevice::PumpConnect() {
  int error = 0;
  switch (socket_.PollConnect(error)) {
    case TcpSocket::Progress::kPending:
      return;
    case TcpSocket::Progress::kConnected:
      Established();
      return;
    case TcpSocket::Progress::kFailed:
      lastConnectError_ = error;
      ConnectNext();
      return;
  }
}

void NetSerialDevice::Established() {
  candidates_.clear();
  if (!Speaks2217()) {
    state_ = State::kOpen;
    return;
  }
  state_ = State::kNegotiating;
  telnet_.Start(outgoing_);
  telnet_.RequestSettings(wanted_, outgoing_);
  PumpTraffic();
}

void NetSerialDevice::PumpTraffic() {
  if (ended_) return;
  if (Flush()) ReceiveAvailable();
  // Answers to what just came in go out at once.
  Flush();
  if (state_ != State::kNegotiating) return;
  if (ended_) {
    Fail(OpenFailure::Kind::kClosedByServer);
  } else if (telnet_.Refused() != Rfc2217Client::Refusal::kNone) {
    Fail(OpenFailure::Kind::kNoLineControl);
  } else if (telnet_.Ready()) {
    state_ = State::kOpen;
  }
}

void NetSerialDevice::ReceiveAvailable() {
  std::array<std::uint8_t, kReceiveChunk> chunk{};
  while (!ended_ && incoming_.size() - inHead_ < kIncomingLimit) {
    const SocketIo got = socket_.Receive(chunk.data(), chunk.size());
    if (got.ended) Broken();
    if (got.count == 0) return;
    const std::span<const std::uint8_t> bytes(chunk.data(), got.count);
    if (Speaks2217()) {
      telnet_.Receive(bytes, incoming_, outgoing_);
    } else {
      incoming_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
}

bool NetSerialDevice::Flush() {
  while (!ended_ && !outgoing_.empty()) {
    const SocketIo sent =
        socket_.Send(reinterpret_cast<const std::uint8_t*>(outgoing_.data()), outgoing_.size());
    if (sent.ended) Broken();
    if (sent.count == 0) break;
    outgoing_.erase(0, sent.count);
  }
  return !ended_;
}

void NetSerialDevice::Broken() {
  ended_ = true;
  outgoing_.clear();
}

void NetSerialDevice::Fail(OpenFailure::Kind kind, int error) {
  const std::string device = failure_.device.string();
  Close();
  failure_ = {};
  failure_.kind = kind;
  failure_.device = device;
  failure_.error = error;
}

// A connection that broke is gone only once the bytes that came before its end are read.
bool NetSerialDevice::Vanished() const {
  return state_ == State::kOpen && ended_ && inHead_ == incoming_.size();
}

bool NetSerialDevice::ProbeVanished() {
  Pump();
  return Vanished();
}

std::int32_t NetSerialDevice::QueuedInput() {
  Pump();
  return static_cast<std::int32_t>(incoming_.size() - inHead_);
}

std::int32_t NetSerialDevice::Read(std::uint8_t* buffer, std::int32_t n) {
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(n, 0)), incoming_.size() - inHead_);
  std::memcpy(buffer, incoming_.data() + inHead_, count);
  inHead_ += count;
  if (inHead_ == incoming_.size()) {
    incoming_.clear();
    inHead_ = 0;
  }
  return static_cast<std::int32_t>(count);
}

// A key pressed while the line is still connecting is lost, as on a closed port.
WriteStatus NetSerialDevice::WriteByte(std::uint8_t b) {
  if (WriteSome(&b, 1) == 1) return WriteStatus::kWritten;
  // Older bytes still wait for room: this one can go once they have left.
  return state_ == State::kOpen && !ended_ ? WriteStatus::kQueueFull : WriteStatus::kFailed;
}

// Bytes are taken only while nothing older waits, so the connection's own buffer is the
// queue and a slow line holds the sender back.
std::int32_t NetSerialDevice::WriteSome(const std::uint8_t* data, std::int32_t n) {
  Pump();
  if (state_ != State::kOpen || ended_ || n <= 0 || !outgoing_.empty()) return 0;
  const std::int32_t taken = std::min(n, kLargestWrite);
  const std::span<const std::uint8_t> bytes(data, static_cast<std::size_t>(taken));
  if (Speaks2217()) {
    Rfc2217Client::Escape(bytes, outgoing_);
  } else {
    outgoing_.append(reinterpret_cast<const char*>(data), bytes.size());
  }
  Flush();
  return taken;
}

int NetSerialDevice::WriteWaitDescriptor() const {
  return state_ == State::kOpen ? socket_.PollDescriptor() : -1;
}

// The server's answers during the negotiation arrive on the socket too.
int NetSerialDevice::ReadWaitDescriptor() const {
  return state_ == State::kNegotiating || state_ == State::kOpen ? socket_.PollDescriptor() : -1;
}

}  // namespace marlin
