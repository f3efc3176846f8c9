/*
 * Runs one serial line on a worker thread. Other threads queue commands and output bytes and wake
 * it; each pass of the loop obeys commands, reads, writes, looks after a lost or connecting line,
 * ends timed breaks and pulses, and then sleeps until the nearest deadline or descriptor event.
 * The loop's own state, such as pauses and deadlines, needs no lock, while commands, events and
 * the published status cross threads under mutexes. Start must come before any of this runs, and
 * RequestStop before Join, which otherwise keeps waiting.
 */
#include "serial/LineThread.h"

#include <algorithm>
#include <utility>

namespace marlin {

namespace {

// A descriptor that reports bytes this many times in a row and yields none is paused.
constexpr int kIdleWakesBeforePause = 3;

const char* const kOpenLinesNote = "Beim Öffnen: ";

LineControl ControlOf(OutputLine line) {
  switch (line) {
    case OutputLine::kDtr:
      return LineControl::kDtr;
    case OutputLine::kRts:
      return LineControl::kRts;
    case OutputLine::kBreak:
      return LineControl::kBreak;
  }
  return LineControl::kBreak;
}

// Rounds up so that a sleep does not end just before its deadline: 0.3 ms left becomes 1 ms, where
// truncation would give 0 and keep the loop spinning. A deadline already past gives 0.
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
      watch_(port_) {
  // Only sets a flag and wakes the loop, because it may run under the port's lock;
  // LookAtInputLines reads the lines later on the thread.
  port_.WatchInputLines([this] {
    inputsChanged_ = true;
    wait_.Wake();
  });
}

// Destroying a std::thread that is still joinable ends the program, so a running loop is stopped
// and joined first.
LineThread::~LineThread() {
  if (Running()) {
    RequestStop();
    Join();
  }
}

// Publishes before the thread exists, so Status has the port's settings from the start.
void LineThread::Start() {
  Publish();
  thread_ = std::thread([this] { exitCode_ = Loop(); });
}

// The request is stored before the wake, so the loop finds it as soon as it is awake.
void LineThread::RequestStop() {
  StopRequest = kStopRequestValue;
  wait_.Wake();
}

int LineThread::Join() {
  if (thread_.joinable()) thread_.join();
  // The line goes with its owner's end; nothing else closes it.
  port_.Close();
  // The thread writes this as its last act; reading it after the join needs no lock.
  return exitCode_;
}

// The number returned is carried by the events emitted once the thread has taken this command, so
// a caller can tell them from events of an earlier open.
std::uint32_t LineThread::Open(std::int32_t port, std::int32_t baud, std::int32_t parity) {
  const std::uint32_t open = ++opens_;
  Post({Command::Kind::kOpen, port, baud, parity, open});
  return open;
}

void LineThread::Close() {
  Post({Command::Kind::kClose});
}

void LineThread::SetOutputLine(OutputLine line, bool on) {
  Command command{Command::Kind::kSetLine};
  command.line = line;
  command.on = on;
  Post(command);
}

void LineThread::SendBreak(std::chrono::milliseconds length) {
  Command command{Command::Kind::kBreak};
  command.line = OutputLine::kBreak;
  command.length = length;
  Post(command);
}

// The command's level is the one held during the pulse; ObeyControl drives its opposite at the
// end, whatever the line had before.
void LineThread::Pulse(const ResetPulse& pulse) {
  Command command{Command::Kind::kPulse};
  command.line = pulse.line;
  command.on = pulse.activeHigh;
  command.length = pulse.length;
  Post(command);
}

// Takes effect when a line is next opened or reopened; the one open now keeps its levels.
void LineThread::SetOpenLines(OpenLines lines) {
  Command command{Command::Kind::kOpenLines};
  command.openLines = lines;
  Post(command);
}

// False when the queue refuses the bytes; the thread is then not woken.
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
  // Woken after the lock is released, so the loop does not wake only to block on it.
  wait_.Wake();
}

int LineThread::Loop() {
  for (;;) {
    RunCommands();
    // Ended before Receive, which reads nothing while a gather is set.
    if (gatherUntil_ && Clock::now() >= *gatherUntil_) gatherUntil_.reset();
    if (!Receive()) return kExitStoppedAfterByte;
    Transmit();
    const Clock::time_point now = Clock::now();
    ReleaseHeld(now);
    Watch(now);
    EndTimedControl(now);
    LookAtInputLines(now);
    const LineWaitSet on = WaitSet();
    const std::optional<std::chrono::milliseconds> wait = WaitTime(now, on);
    // Tells the receiver once, after bytes came in, that the loop is about to sleep. A wait of 0
    // means another pass follows at once; no limit at all counts as sleeping too.
    if (wait != std::chrono::milliseconds(0) && std::exchange(heard_, false)) receiver_.Quiet();
    if (StopAsked()) break;
    ready_ = wait_.Wait(on, wait);
    ++wakeups_;
    // Makes Watch examine the line in the next pass even if no look is due.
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
    // Taken out in one swap, so a slow open does not hold the lock against posting threads.
    // Commands posted meanwhile run in the next pass.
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
      // Cleared so that Watch does not settle a connection that has been called off.
      connecting_ = false;
      port_.Close();
      ForgetLines();
      Emit(LineEventKind::kReleased);
      return;
    case Command::Kind::kOpenLines:
      openLines_ = command.openLines;
      return;
    case Command::Kind::kSetLine:
    case Command::Kind::kBreak:
    case Command::Kind::kPulse:
      ObeyControl(command);
      return;
  }
}

// A set line is answered at once. A break or pulse is answered when EndTimedControl ends it,
// unless it is refused or fails at the start. A pulse with on false drives the line low now and
// high after its length.
void LineThread::ObeyControl(const Command& command) {
  const LineControl what =
      command.kind == Command::Kind::kPulse ? LineControl::kReset : ControlOf(command.line);
  if (const std::string refusal = ControlRefusal(command.line); !refusal.empty()) {
    Emit(LineEventKind::kControl, {what, ControlRefused(refusal)});
    return;
  }
  // A break starts with the line on regardless of command.on, which SendBreak leaves unset.
  const bool level = command.kind == Command::Kind::kBreak || command.on;
  const ControlResult result = Drive(command.line, level);
  if (command.kind == Command::Kind::kSetLine || !result.done) {
    Emit(LineEventKind::kControl, {what, result});
    return;
  }
  // The line goes back at the end; until then the thread sleeps no longer than that.
  timed_ = TimedControl{what, command.line, !level, Clock::now() + command.length};
  Emit(LineEventKind::kOutputLines);
}

// The first reason found wins, and an empty string permits the change. A running break or pulse
// blocks every line, not just its own, since timed_ holds only one.
std::string LineThread::ControlRefusal(OutputLine line) const {
  if (!port_.Opened() || port_.Lost() || connecting_) return kPortNotOpen;
  if (std::string refusal = port_.LineControlsRefusal(); !refusal.empty()) return refusal;
  if (timed_) return kControlRunning;
  if (line == OutputLine::kRts && port_.Flow() == FlowControl::kRtsCts) return kRtsIsFlowControl;
  return {};
}

// The remembered levels follow only a change the port carried out, so a refused one leaves the
// published status as it was.
ControlResult LineThread::Drive(OutputLine line, bool on) {
  ControlResult result = port_.SetOutputLine(line, on);
  if (result.done && line == OutputLine::kDtr) dtr_ = on;
  if (result.done && line == OutputLine::kRts) rts_ = on;
  return result;
}

void LineThread::EndTimedControl(Clock::time_point now) {
  if (!timed_ || now < timed_->end) return;
  const TimedControl ended = *timed_;
  // Cleared before Emit, whose published status would otherwise still show the control as running.
  timed_.reset();
  Emit(LineEventKind::kControl, {ended.what, Drive(ended.line, ended.endLevel)});
}

void LineThread::ApplyOpenLines() {
  openLinesNote_.clear();
  const std::optional<OutputLevels> levels = port_.ReadOutputLines();
  // A level the port cannot read stays unknown instead of counting as off.
  dtr_ = levels ? std::optional<bool>(levels->dtr) : std::nullopt;
  rts_ = levels ? std::optional<bool>(levels->rts) : std::nullopt;
  if (openLines_ != OpenLines::kDriver && port_.Opened() && port_.LineControlsRefusal().empty()) {
    const bool on = openLines_ == OpenLines::kOn;
    std::vector<OutputLine> lines{OutputLine::kDtr};
    // Under RTS/CTS flow control RTS is the driver's.
    if (port_.Flow() != FlowControl::kRtsCts) lines.push_back(OutputLine::kRts);
    for (const OutputLine line : lines) {
      const ControlResult result = Drive(line, on);
      // Keeps the first refusal only, so DTR's reason wins over one for RTS.
      if (!result.done && openLinesNote_.empty()) openLinesNote_ = kOpenLinesNote + result.reason;
    }
  }
  nextInputLook_.reset();
  if (port_.InputLinesWatch() == InputWatch::kLooked) {
    nextInputLook_ = Clock::now() + kInputLookInterval;
  }
  // Read without an event of its own: the callers announce the opened or reopened line right
  // after.
  ReadInputLines();
}

void LineThread::ForgetLines() {
  // A break or pulse cut short by the line's end needs no answer: the line's own news says
  // what became of it.
  timed_.reset();
  inputs_.reset();
  dtr_.reset();
  rts_.reset();
  openLinesNote_.clear();
  nextInputLook_.reset();
}

// A device that tells of changes is asked when it did; one that cannot is looked at once a
// second while the line is open, and never while it is not.
void LineThread::LookAtInputLines(Clock::time_point now) {
  // Cleared before the lines are read, so a change that arrives during the read is looked at in
  // the next pass.
  const bool notified = inputsChanged_.exchange(false);
  const InputWatch watch = port_.InputLinesWatch();
  // A deadline left standing would pass unserved and keep WaitTime at 0.
  if (watch != InputWatch::kLooked) nextInputLook_.reset();
  const bool due = watch == InputWatch::kLooked && (!nextInputLook_ || now >= *nextInputLook_);
  if (!notified && !due) return;
  if (watch == InputWatch::kLooked) nextInputLook_ = now + kInputLookInterval;
  // A notice may also tell of a break or a line error.
  if (notified) LookAtLineErrors();
  const std::optional<InputLines> before = inputs_;
  ReadInputLines();
  if (inputs_ != before) Emit(LineEventKind::kInputLines);
}

void LineThread::ReadInputLines() {
  inputs_ = port_.ReadInputLines();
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
  // The starting point for LookAtLineErrors, which reports only a difference from it.
  lineErrors_ = port_.LineErrors();
  ForgetLines();
  // False from Open is not yet a failure while a network port connects; Watch calls Settle when
  // that is over.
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
  ApplyOpenLines();
  // Emitted for a failed open as well; the status inside the event tells which it was.
  Emit(LineEventKind::kOpened);
}

// Returns false only when a stop was asked for after bytes had been handed over.
bool LineThread::Receive() {
  moreToRead_ = false;
  if (pausedUntil_ || gatherUntil_) return true;
  std::size_t received = 0;
  // Limits one pass so that commands and output get their turn. If every chunk brought bytes,
  // moreToRead_ makes the next wait 0 and reading goes on.
  for (int i = 0; i < kChunksPerWake; ++i) {
    const std::size_t n = port_.TakeChunk(chunk_);
    if (n == 0) {
      // Only an empty first read counts as idle; an empty one after bytes is just the normal end.
      if (i == 0 && (ready_.readable || ready_.hungUp)) NoteIdleWake(Clock::now());
      // After a small amount the line is left alone for kGather, so slow bytes arrive in batches
      // rather than with one wake each.
      if (received > 0 && received < kTrickle) gatherUntil_ = Clock::now() + kGather;
      return true;
    }
    received += n;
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
  // WaitTime limits the sleep to the same moment, so held data is released on time even on a
  // silent line.
  if (held && now >= *held) receiver_.HoldExpired();
}

void LineThread::Transmit() {
  if (pausedUntil_ || output_.Backlog() == 0 || !port_.Opened()) return;
  std::array<std::uint8_t, OutputQueue::kCapacity> piece{};
  const OutputQueue::Front front = output_.Peek(piece);
  const std::size_t taken = port_.WriteAvailable({piece.data(), front.size});
  // Removes only what the driver took; the rest stays queued for a later pass.
  output_.Consume(front, taken);
  // Room that was reported but takes nothing would wake the loop endlessly, so it counts towards a
  // pause.
  if (taken == 0 && ready_.writable) NoteIdleWake(Clock::now());
}

void LineThread::NoteIdleWake(Clock::time_point now) {
  // Idle wakes 1 and 2 in a row are let pass and the third pauses the line; a hang-up pauses it at
  // once.
  if (++idleWakes_ < kIdleWakesBeforePause && !ready_.hungUp) return;
  idleWakes_ = 0;
  needsLook_ = true;
  // Stops both reading and writing for a while, as needsLook_ has Watch examine the line in this
  // same pass.
  pausedUntil_ = now + kFailurePause;
}

void LineThread::Watch(Clock::time_point now) {
  if (pausedUntil_ && now >= *pausedUntil_) pausedUntil_.reset();
  if (connecting_ && !port_.Connecting()) {
    connecting_ = false;
    Settle();
  }
  const std::optional<Clock::time_point> due = watch_.Due();
  // The exchange stands first so that the flag is cleared in every case. The line is examined if a
  // look was asked for, it is lost, or the watch is due.
  if (!std::exchange(needsLook_, false) && !port_.Lost() && !(due && now >= *due)) return;
  switch (watch_.Tick(now)) {
    case LineWatch::Event::kNone:
      return;
    case LineWatch::Event::kLost:
      // Nothing queued for this line goes to the one that may come back.
      output_.Clear();
      // Asked before the device is let go, which forgets it.
      lossCause_ = port_.LossCause();
      // The loop is not inside its wait here, so nothing is polling the descriptor being closed.
      port_.ReleaseLost();
      pausedUntil_.reset();
      ForgetLines();
      Emit(LineEventKind::kLost);
      return;
    case LineWatch::Event::kReopened:
      lossCause_ = {};
      lineErrors_ = port_.LineErrors();
      ApplyOpenLines();
      Emit(LineEventKind::kReopened);
      return;
    case LineWatch::Event::kReopenFailed:
      // A connection that came up unconfirmed is given up as a lost line is.
      port_.ReleaseLost();
      Emit(LineEventKind::kReopenFailed);
      return;
  }
}

// The line is left out while paused or gathering, its room while nothing waits to go out.
LineWaitSet LineThread::WaitSet() const {
  LineWaitSet on = port_.WaitSet();
  if (pausedUntil_ || gatherUntil_) {
    on.read = LineWaitSet::kNone;
    on.events = LineWaitSet::kNone;
  }
  // A line usually has room, so watching for it with nothing queued would end every sleep at once.
  if (pausedUntil_ || output_.Backlog() == 0) {
    on.write = LineWaitSet::kNone;
    on.writeNow = false;
  }
  return on;
}

// Gives the nearest of all deadlines: with 300 ms of a pause left and held data due in 40 ms, the
// wait is 40 ms. Nothing means sleeping until a wake or a descriptor event.
std::optional<std::chrono::milliseconds> LineThread::WaitTime(Clock::time_point now,
                                                              const LineWaitSet& on) {
  if (moreToRead_) return std::chrono::milliseconds(0);
  std::optional<std::chrono::milliseconds> wait;
  const auto within = [&wait](std::chrono::milliseconds limit) {
    wait = wait ? std::min(*wait, limit) : limit;
  };
  if (pausedUntil_) within(Ceil(*pausedUntil_ - now));
  if (gatherUntil_) within(Ceil(*gatherUntil_ - now));
  if (const std::optional<Clock::time_point> held = receiver_.HeldUntil()) {
    within(Ceil(*held - now));
  }
  if (const std::optional<Clock::time_point> due = watch_.Due()) {
    // The earliest time point stands for a look that is due already; subtracting now from it would
    // overflow, so the fixed interval is used.
    within(*due == Clock::time_point::min() ? kLookInterval : Ceil(*due - now));
  }
  if (connecting_) within(kLookInterval);
  if (timed_) within(Ceil(timed_->end - now));
  if (nextInputLook_) within(Ceil(*nextInputLook_ - now));
  // A line without a handle to wait on is looked at instead; what a pause or a gather left
  // out of the wait is back once that ends.
  if (port_.Opened() && !pausedUntil_) {
    // A gather leaves the read handle out on purpose, so its absence does not call for polling
    // then.
    if (!gatherUntil_ && on.read == LineWaitSet::kNone) within(kLookInterval);
    const bool roomShown = on.write != LineWaitSet::kNone || on.writeNow;
    if (output_.Backlog() > 0 && !roomShown) within(kLookInterval);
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
  status.inputs = inputs_;
  status.dtr = dtr_;
  status.rts = rts_;
  if (timed_) status.running = timed_->what;
  status.controlsRefusal = port_.LineControlsRefusal();
  status.openLinesNote = openLinesNote_;
  // Locked only after the port has been asked, so the event lock is not held while waiting for the
  // port's.
  const std::lock_guard lock(eventMutex_);
  status_ = status;
}

void LineThread::Emit(LineEventKind kind, LineControlAnswer control) {
  Publish();
  {
    const std::lock_guard lock(eventMutex_);
    // Each event keeps its own copy of the status, so later changes do not alter what it reports.
    events_.push_back({kind, status_, open_, std::move(control)});
  }
  // Called with the lock released, so the callback may itself call TakeEvents or Status.
  if (eventsWaiting_) eventsWaiting_();
}

}  // namespace marlin
