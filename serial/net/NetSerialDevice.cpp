#include "serial/net/NetSerialDevice.h"

#include <algorithm>
#include <array>

namespace marlin {

namespace {

const char* const kRawTcpNoControls =
    "Rohes TCP: DTR, RTS und BREAK lassen sich über diese Verbindung nicht schalten";
const char* const kNotConnected = "Die Verbindung zum Server steht nicht";

constexpr std::size_t kReceiveChunk = 4096;
// Data taken per write: bounded, so the escaped bytes that wait never grow past twice this.
constexpr std::int32_t kLargestWrite = 4096;

// A server may send this many bytes of telnet commands without a data byte within one
// window of time; more is a flood, not a conversation. A slow trickle of commands (a
// keep-alive) never reaches it.
constexpr std::size_t kMostCommandBytes = 65536;
constexpr std::chrono::seconds kCommandWindow{10};

}  // namespace

NetSerialDevice::NetSerialDevice() {
  outgoing_.reserve(kSendBound);
}

bool NetSerialDevice::Open(std::int32_t port, const std::filesystem::path& portsDir) {
  Close();
  failure_ = {};
  lossCause_ = {};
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
  toldInputs_.reset();
  toldEvents_ = {};
  incoming_.Clear();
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
  commandWindowEnd_ = Clock::now() + kCommandWindow;
  telnet_.Start(outgoing_);
  telnet_.RequestSettings(wanted_, outgoing_);
  PumpTraffic();
}

void NetSerialDevice::PumpTraffic() {
  if (ended_) return;
  if (Flush()) ReceiveAvailable();
  // Answers to what just came in go out at once.
  Flush();
  if (state_ == State::kNegotiating) {
    if (ended_) {
      Fail(OpenFailure::Kind::kClosedByServer);
      return;
    }
    if (telnet_.Refused() != Rfc2217Client::Refusal::kNone) {
      Fail(OpenFailure::Kind::kNoLineControl);
      return;
    }
    if (telnet_.Ready()) {
      state_ = State::kOpen;
      // From here on the server reports the input lines and the line's errors.
      ComPortControl::AppendMasks(outgoing_);
      Flush();
    }
  }
  TellNotices();
  CheckFlood();
}

void NetSerialDevice::TellNotices() {
  const ComPortControl& control = telnet_.Control();
  if (control.Inputs() == toldInputs_ && control.Events() == toldEvents_) return;
  toldInputs_ = control.Inputs();
  toldEvents_ = control.Events();
  if (inputsChanged_) inputsChanged_();
}

ControlResult NetSerialDevice::SetOutputLine(OutputLine line, bool on) {
  if (!Speaks2217()) return ControlRefused(kRawTcpNoControls);
  if (state_ != State::kOpen) return ControlRefused(kNotConnected);
  ComPortControl::AppendSetControl(line, on, outgoing_);
  if (!Flush()) return ControlRefused(kNotConnected);
  return ControlDone();
}

std::optional<InputLines> NetSerialDevice::ReadInputLines() {
  if (!Speaks2217() || state_ != State::kOpen) return std::nullopt;
  PumpTraffic();
  return telnet_.Control().Inputs();
}

LineEvents NetSerialDevice::ReadLineEvents() {
  if (!Speaks2217() || state_ != State::kOpen) return {};
  PumpTraffic();
  return telnet_.Control().Events();
}

std::optional<LineErrorCounts> NetSerialDevice::LineErrors() {
  if (!Speaks2217() || state_ != State::kOpen) return std::nullopt;
  const LineEvents events = telnet_.Control().Events();
  LineErrorCounts counts;
  counts.framing = events.framing;
  counts.overrun = events.overrun;
  counts.parity = events.parity;
  counts.breaks = events.breaks;
  return counts;
}

std::string NetSerialDevice::LineControlsRefusal() const {
  return Speaks2217() ? std::string() : std::string(kRawTcpNoControls);
}

// The server's notices come with the line's traffic, which wakes the line's thread.
InputWatch NetSerialDevice::InputLinesWatch() const {
  return Speaks2217() && state_ == State::kOpen ? InputWatch::kNotified : InputWatch::kNone;
}

// Never more than the ring has room for (a received byte makes at most one data byte),
// never more than one call's share, and nothing while our answers pile up.
void NetSerialDevice::ReceiveAvailable() {
  std::array<std::uint8_t, kReceiveChunk> chunk{};
  std::size_t read = 0;
  while (!ended_ && outgoing_.size() <= kSendBound) {
    const std::size_t room = std::min({chunk.size(), incoming_.Free(), kMostReadPerCall - read});
    if (room == 0) break;
    const SocketIo got = socket_.Receive(chunk.data(), room);
    if (got.ended) Broken();
    if (got.count == 0) break;
    read += got.count;
    std::span<std::uint8_t> bytes(chunk.data(), got.count);
    if (Speaks2217()) bytes = bytes.first(telnet_.ReceiveInPlace(bytes, outgoing_));
    incoming_.Push(bytes);
  }
  mostReadInOneCall_ = std::max(mostReadInOneCall_, read);
}

void NetSerialDevice::CheckFlood() {
  if (state_ == State::kClosed || ended_) return;
  if (Speaks2217()) {
    const Clock::time_point now = Clock::now();
    if (now >= commandWindowEnd_) {
      telnet_.ForgetCommands();
      commandWindowEnd_ = now + kCommandWindow;
    }
    if (telnet_.CommandBytesSinceData() > kMostCommandBytes) {
      GiveUp(OpenFailure::Kind::kTooManyCommands);
      return;
    }
  }
  if (outgoing_.size() > kSendBound) GiveUp(OpenFailure::Kind::kAnswersNotTaken);
}

// The data the server sent before stays to be read; the line counts as gone once it is.
void NetSerialDevice::GiveUp(OpenFailure::Kind kind) {
  if (state_ != State::kOpen) {
    Fail(kind);
    return;
  }
  lossCause_ = {};
  lossCause_.kind = kind;
  lossCause_.device = failure_.device;
  socket_.Reset();
  Broken();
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
  return state_ == State::kOpen && ended_ && incoming_.Empty();
}

bool NetSerialDevice::ProbeVanished() {
  Pump();
  return Vanished();
}

std::int32_t NetSerialDevice::QueuedInput() {
  Pump();
  return static_cast<std::int32_t>(incoming_.Size());
}

std::int32_t NetSerialDevice::Read(std::uint8_t* buffer, std::int32_t n) {
  const std::span<std::uint8_t> into(buffer, static_cast<std::size_t>(std::max(n, 0)));
  return static_cast<std::int32_t>(incoming_.Pop(into));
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

// While connecting, the socket polls writable for the connection, not readable for data.
int NetSerialDevice::ReadWaitDescriptor() const {
  const bool up = state_ == State::kNegotiating || state_ == State::kOpen;
  return up && !ended_ ? socket_.PollDescriptor() : -1;
}

// The socket for data and for room, as the two descriptors above. Where its wait shows room
// only once a send found none (Windows), a connection whose bytes have all gone out has room
// now.
LineWaitSet NetSerialDevice::WaitSet() const {
  LineWaitSet on;
  const bool up = state_ == State::kNegotiating || state_ == State::kOpen;
  if (up && !ended_) on.read = socket_.WaitHandle();
  if (state_ == State::kOpen) {
    on.write = socket_.WaitHandle();
    on.writeNow = !TcpSocket::kWaitShowsRoomAnyTime && outgoing_.empty() && !ended_;
  }
  return on;
}

NetSerialDevice::Usage NetSerialDevice::Use() const {
  return {incoming_.Capacity(), outgoing_.capacity(), mostReadInOneCall_};
}

}  // namespace marlin
