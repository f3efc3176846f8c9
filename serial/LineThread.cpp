#include "serial/LineThread.h"

#include <algorithm>
#include <utility>

namespace marlin {

namespace {

// A descriptor that reports bytes this many times in a row and yields none is paused.
constexpr int kIdleWakesBeforePause = 3;

std::chrono::milliseconds Ceil(LineThread::Clock::duration d) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(d), std::chrono::milliseconds(0));
}

}  // namespace

LineThread::LineThread(std::unique_ptr<SerialDevice> device, std::filesystem::path portsDir,
                       std::filesystem::path fallbackPortsDir, LineReceiver& receiver,
                       std::function<void()> eventsWaiting,
                       std::function<Clock::time_point()> clock)
    : port_(std::move(device), std::move(portsDir), std::move(fallbackPortsDir)),
      receiver_(receiver),
      eventsWaiting_(std::move(eventsWaiting)),
      output_(std::move(clock)),
      watch_(port_) {}

LineThread::~LineThread() {
  if (Running()) {
    RequestStop();
    Join();
  }
}

void LineThread::Start() {
  Publish();
  thread_ = std::thread([this] { exitCode_ = Loop(); });
}

void LineThread::RequestStop() {
  StopRequest = kStopRequestValue;
  wait_.Wake();
}

int LineThread::Join() {
  if (thread_.joinable()) thread_.join();
  // The line goes with its owner's end; nothing else closes it.
  port_.Close();
  return exitCode_;
}

std::uint32_t LineThread::Open(std::int32_t port, std::int32_t baud, std::int32_t parity) {
  const std::uint32_t open = ++opens_;
  Post({Command::Kind::kOpen, port, baud, parity, open});
  return open;
}

void LineThread::Close() {
  Post({Command::Kind::kClose});
}

bool LineThread::Send(std::string_view bytes) {
  if (!output_.Enqueue(bytes)) return false;
  wait_.Wake();
  return true;
}

std::vector<LineEvent> LineThread::TakeEvents() {
  const std::lock_guard lock(eventMutex_);
  return std::exchange(events_, {});
}

LineStatus LineThread::Status() const {
  const std::lock_guard lock(eventMutex_);
  return status_;
}

void LineThread::Post(Command command) {
  {
    const std::lock_guard lock(commandMutex_);
    commands_.push_back(command);
  }
  wait_.Wake();
}

int LineThread::Loop() {
  for (;;) {
    RunCommands();
    if (!Receive()) return kExitStoppedAfterByte;
    Transmit();
    const Clock::time_point now = Clock::now();
    ReleaseHeld(now);
    Watch(now);
    const std::optional<std::chrono::milliseconds> wait = WaitTime(now);
    if (wait != std::chrono::milliseconds(0) && std::exchange(heard_, false)) receiver_.Quiet();
    if (StopAsked()) break;
    const bool paused = pausedUntil_.has_value();
    const int readFd = paused ? -1 : port_.ReadWaitDescriptor();
    const int writeFd = paused || output_.Backlog() == 0 ? -1 : port_.WriteWaitDescriptor();
    ready_ = wait_.Wait(readFd, writeFd, wait);
    ++wakeups_;
    if (ready_.hungUp) needsLook_ = true;
    // A stop is looked at before anything is read: it never waits for more bytes.
    if (StopAsked()) break;
  }
  StopRequest = 0;
  return kExitStoppedWhileWaiting;
}

void LineThread::RunCommands() {
  std::deque<Command> commands;
  {
    const std::lock_guard lock(commandMutex_);
    commands.swap(commands_);
  }
  for (const Command& command : commands) Obey(command);
}

void LineThread::Obey(const Command& command) {
  switch (command.kind) {
    case Command::Kind::kOpen:
      OpenLine(command);
      return;
    case Command::Kind::kClose:
      connecting_ = false;
      port_.Close();
      Emit(LineEventKind::kReleased);
      return;
  }
}

void LineThread::OpenLine(const Command& command) {
  open_ = command.open;
  connecting_ = false;
  needsLook_ = false;
  idleWakes_ = 0;
  pausedUntil_.reset();
  port_.Close();
  port_.SetPort(command.port);
  port_.SetBaud(command.baud);
  port_.SetParity(command.parity);
  lossCause_ = {};
  const bool configured = port_.Open();
  lineErrors_ = port_.LineErrors();
  if (!configured && port_.Connecting()) {
    connecting_ = true;
    Emit(LineEventKind::kConnecting);
    return;
  }
  Settle();
}

// A network port that does not come up at its first try is tried again as a dropped one is.
void LineThread::Settle() {
  if (!port_.ConfigOK() && port_.KeepForReconnect()) watch_.Retry(Clock::now());
  Emit(LineEventKind::kOpened);
}

bool LineThread::Receive() {
  moreToRead_ = false;
  if (pausedUntil_) return true;
  for (int i = 0; i < kChunksPerWake; ++i) {
    const std::size_t n = port_.TakeChunk(chunk_);
    if (n == 0) {
      if (i == 0 && (ready_.readable || ready_.hungUp)) NoteIdleWake(Clock::now());
      return true;
    }
    idleWakes_ = 0;
    heard_ = true;
    receiver_.Received({chunk_.data(), n});
    if (StopAsked()) return false;
    if (i == 0) LookAtLineErrors();
  }
  moreToRead_ = true;
  return true;
}

void LineThread::LookAtLineErrors() {
  std::optional<LineErrorCounts> counts = port_.LineErrors();
  if (counts == lineErrors_) return;
  lineErrors_ = counts;
  Emit(LineEventKind::kLineErrors);
}

void LineThread::ReleaseHeld(Clock::time_point now) {
  const std::optional<Clock::time_point> held = receiver_.HeldUntil();
  if (held && now >= *held) receiver_.HoldExpired();
}

void LineThread::Transmit() {
  if (pausedUntil_ || output_.Backlog() == 0 || !port_.Opened()) return;
  std::array<std::uint8_t, OutputQueue::kCapacity> piece{};
  const OutputQueue::Front front = output_.Peek(piece);
  const std::size_t taken = port_.WriteAvailable({piece.data(), front.size});
  output_.Consume(front, taken);
  if (taken == 0 && ready_.writable) NoteIdleWake(Clock::now());
}

void LineThread::NoteIdleWake(Clock::time_point now) {
  if (++idleWakes_ < kIdleWakesBeforePause && !ready_.hungUp) return;
  idleWakes_ = 0;
  needsLook_ = true;
  pausedUntil_ = now + kFailurePause;
}

void LineThread::Watch(Clock::time_point now) {
  if (pausedUntil_ && now >= *pausedUntil_) pausedUntil_.reset();
  if (connecting_ && !port_.Connecting()) {
    connecting_ = false;
    Settle();
  }
  const std::optional<Clock::time_point> due = watch_.Due();
  if (!std::exchange(needsLook_, false) && !port_.Lost() && !(due && now >= *due)) return;
  switch (watch_.Tick(now)) {
    case LineWatch::Event::kNone:
      return;
    case LineWatch::Event::kLost:
      // Nothing queued for this line goes to the one that may come back.
      output_.Clear();
      // Asked before the device is let go, which forgets it.
      lossCause_ = port_.LossCause();
      port_.ReleaseLost();
      pausedUntil_.reset();
      Emit(LineEventKind::kLost);
      return;
    case LineWatch::Event::kReopened:
      lossCause_ = {};
      lineErrors_ = port_.LineErrors();
      Emit(LineEventKind::kReopened);
      return;
    case LineWatch::Event::kReopenFailed:
      // A connection that came up unconfirmed is given up as a lost line is.
      port_.ReleaseLost();
      Emit(LineEventKind::kReopenFailed);
      return;
  }
}

std::optional<std::chrono::milliseconds> LineThread::WaitTime(Clock::time_point now) {
  if (moreToRead_) return std::chrono::milliseconds(0);
  std::optional<std::chrono::milliseconds> wait;
  const auto within = [&wait](std::chrono::milliseconds limit) {
    wait = wait ? std::min(*wait, limit) : limit;
  };
  if (pausedUntil_) within(Ceil(*pausedUntil_ - now));
  if (const std::optional<Clock::time_point> held = receiver_.HeldUntil()) {
    within(Ceil(*held - now));
  }
  if (const std::optional<Clock::time_point> due = watch_.Due()) {
    within(*due == Clock::time_point::min() ? kLookInterval : Ceil(*due - now));
  }
  if (connecting_) within(kLookInterval);
  if (port_.Opened()) {
    if (port_.ReadWaitDescriptor() < 0) within(kLookInterval);
    if (output_.Backlog() > 0 && port_.WriteWaitDescriptor() < 0) within(kLookInterval);
  }
  return wait;
}

void LineThread::Publish() {
  LineStatus status;
  status.port = port_.Port();
  status.baud = port_.Baud();
  status.opened = port_.Opened();
  status.configOK = port_.ConfigOK();
  status.connecting = connecting_;
  status.lost = port_.Lost();
  status.remote = port_.Remote();
  status.rateSettable = port_.RateSettable();
  status.flow = port_.Flow();
  status.failure = port_.LastOpenFailure();
  status.lossCause = lossCause_;
  status.lineErrors = lineErrors_;
  const std::lock_guard lock(eventMutex_);
  status_ = status;
}

void LineThread::Emit(LineEventKind kind) {
  Publish();
  {
    const std::lock_guard lock(eventMutex_);
    events_.push_back({kind, status_, open_});
  }
  if (eventsWaiting_) eventsWaiting_();
}

}  // namespace marlin
