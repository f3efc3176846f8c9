#include "session/TerminalSession.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include "serial/FlowControl.h"
#include "serial/net/RoutingDevice.h"
#include "terminal/Charset.h"
#include "transfer/TypedText.h"

namespace marlin {

namespace {

constexpr std::chrono::milliseconds kWorkerStopPause{200};
constexpr char kEscape = 0x1B;

const char* const kOpenText = " offen";
const char* const kNoAccessText = " kein Zugriff";
const char* const kLostText = " getrennt";
const char* const kConnectingText = " verbinde …";
const char* const kLostReason =
    "Das Gerät ist getrennt. Sobald es wieder da ist, wird der Port mit denselben "
    "Einstellungen wieder geöffnet.";
const char* const kConnectionLostReason =
    "Die Verbindung ist getrennt. Marlin verbindet sich von selbst wieder, mit denselben "
    "Einstellungen.";
// The driver's flow control stays as it was; a line that stalls or loses 0x11 and 0x13
// shows why here.
const char* const kFlowControlText = "Flusssteuerung: ";
const char* const kRawTcpNote =
    "Rohes TCP: die Baudrate lässt sich über diese Verbindung nicht einstellen; es gilt, "
    "was der Server für die Leitung eingestellt hat.";
const char* const kQuestion = "Übertragung läuft – abbrechen?";
const char* const kWaitForTyping = "Erst das Tippen abwarten oder mit Esc abbrechen";
const char* const kNoTypingWhileUpload = "Tippen geht nicht, solange eine Datei gesendet wird";
const char* const kKeyWhileUpload = "Taste verworfen: Esc bricht die Übertragung ab";
const char* const kWaitForTransfer = "Erst die Übertragung abwarten oder mit Esc abbrechen";
const char* const kNoTypingWhileTransfer = "Tippen geht nicht, solange eine Übertragung läuft";

}  // namespace

// The upload's line: the output queue, the port's rate, the receiver's replies, and the
// session's status line and view.
class TerminalSession::UploadLine final : public UploadSink {
 public:
  explicit UploadLine(TerminalSession& session) : session_(session) {}

  bool SendBytes(std::string_view bytes) override { return session_.Send(bytes); }
  bool LineBusy() override { return session_.Backlog() > 0; }
  std::int32_t LineBaud() override { return session_.port_.Baud(); }
  FlowControl LineFlow() override { return session_.port_.Flow(); }
  Clock::time_point Now() override { return session_.Now(); }
  // The upload's texts hold file names as the target knows them: bytes, shown as Latin-1.
  void SetStatus(std::string_view text) override { session_.Show(Latin1ToUtf8(text)); }
  void RepaintNow() override { session_.events_.RepaintNow(); }
  void FocusSink() override { session_.events_.FocusSink(); }
  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  bool AskToAbort() override { return session_.events_.Confirm(kQuestion); }

 private:
  TerminalSession& session_;
};

// What the user does runs inside one: its status texts answer him, and whatever it did to
// the line is looked at when it ends.
class TerminalSession::Action {
 public:
  explicit Action(TerminalSession& session)
      : session_(session), wasRunning_(session.TransferRunning()) {
    session_.status_.BeginAction();
  }
  ~Action() {
    session_.CheckBlocked();
    session_.AfterTyping();
    session_.NoteTransfer();
    const bool started = !wasRunning_ && session_.TransferRunning();
    session_.status_.EndAction(started, session_.Now());
  }
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

 private:
  TerminalSession& session_;
  bool wasRunning_;
};

TerminalSession::TerminalSession(SessionEvents& events, SessionOptions options)
    : events_(events),
      logPath_(std::move(options.logPath)),
      clock_(options.clock ? std::move(options.clock) : [] { return Clock::now(); }),
      status_(events),
      port_(options.device ? std::move(options.device) : MakeSerialDevice(), options.portsDir,
            options.fallbackPortsDir),
      lineWatch_(port_),
      queue_([this](std::span<const std::uint8_t> bytes) { return port_.WriteAvailable(bytes); },
             [this] { return Now(); }),
      lineObserver_(options.lineObserver),
      uploadLine_(std::make_unique<UploadLine>(*this)),
      upload_(*uploadLine_, replies_),
      typing_({[this](std::string_view bytes) { return Send(bytes); },
               [this](std::string_view text) { Show(text); }, [this] { events_.Wake(); }}),
      fileTransfer_([this](std::span<const std::uint8_t> bytes) { SendNow(bytes); },
                    [this] { return Now(); }),
      scan_(options.scanDevice ? std::move(options.scanDevice)
                               : PortScan::DeviceFactory([] { return MakeSerialDevice(); }),
            options.portsDir, options.fallbackPortsDir),
      worker_(
          grid_, log_, [this] { events_.Bell(); }, [this] { events_.ScreenChanged(); }) {
  // The line as it goes, before anything can take the stream over.
  if (lineObserver_ != nullptr) worker_.AddObserver(*lineObserver_);
  // Then: while it runs, a file transfer's bytes are for nobody else.
  worker_.AddObserver(fileTransfer_);
  // A ZMODEM peer's announcement is acted on from the session's thread, at its next tick.
  fileTransfer_.WhenAnnounced([this] { events_.Wake(); });
  worker_.AddObserver(replies_);
  worker_.AddObserver(typing_.Echo());
}

TerminalSession::~TerminalSession() {
  // A session dropped without Stop still must not leave the worker reading a port that is
  // about to go away.
  if (worker_.Running()) {
    worker_.StopRequest = kStopRequestValue;
    worker_.Join();
  }
}

void TerminalSession::OpenLog() {
  log_.Open(logPath_);
}

void TerminalSession::Start() {
  worker_.StopRequest = 0;
  worker_.ReceivePort = &port_;
  worker_.Start();
  port_.Open();
}

void TerminalSession::Stop(const std::function<void()>& storeSettings) {
  worker_.LoggingOn = false;
  // What runs is abandoned where it stands: an end line now would have the receiver store
  // a file cut short.
  typing_.Cancel();
  upload_.Drop();
  // The other side hears CAN before the port closes, rather than waiting through its retries.
  fileTransfer_.Cancel();
  FlushLine(false);
  if (worker_.Running()) {
    worker_.StopRequest = kStopRequestValue;
    std::this_thread::sleep_for(kWorkerStopPause);
    worker_.Join();
  }
  CloseLine();
  storeSettings();
  log_.Close();
}

void TerminalSession::Tick(Clock::time_point now) {
  if (const std::optional<std::string> failure = log_.TakeFailure()) {
    worker_.LoggingOn = false;
    Show(*failure);
    events_.LoggingStopped(*failure);
  }
  if (std::optional<std::vector<ScannedPort>> ports = scan_.TakeResult()) {
    scanPending_ = false;
    events_.ScanFinished(*ports);
  }
  if (connecting_ && !port_.Connecting()) ShowOpenResult(port_.ConfigOK());
  WatchLine(now);
  ShowLineErrors();
  fileTransfer_.Tick(now);
  if (Backlog() > 0) FlushLine(false);
  status_.Tick(now);
  ShowFileTransfer();
  upload_.Pump();
  CheckBlocked();
  AfterTyping();
  NoteTransfer();
}

bool TerminalSession::NeedsTick() const {
  // A live line is probed for a hang-up that a silent line does not report by itself, and a
  // lost one is looked for until it is back.
  const bool lineWatched = port_.Opened() || port_.Lost();
  return upload_.Busy() || TransferRunning() || lineWatched || connecting_ || scanPending_ ||
         Backlog() > 0 || status_.Holding() || worker_.LoggingOn || fileTransfer_.Announced();
}

void TerminalSession::WatchLine(Clock::time_point now) {
  switch (lineWatch_.Tick(now)) {
    case LineWatch::Event::kNone:
      return;
    case LineWatch::Event::kLost:
      if (TransferRunning()) {
        StopTransfers(kLineLost);
      } else {
        ShowLost(DescribeOpenFailure(port_.LossCause()));
      }
      ClearLine();
      port_.ReleaseLost();
      return;
    case LineWatch::Event::kReopened:
      // A driver that refuses the settings keeps the port open, as a port change does.
      ShowOpenResult(port_.ConfigOK());
      return;
    case LineWatch::Event::kReopenFailed:
      // A connection that came up unconfirmed is given up as a lost line is.
      Watch(-1);
      port_.ReleaseLost();
      // A network port stays "getrennt" while it is tried again; why the last attempt failed
      // is in the reason.
      if (port_.Remote()) {
        ShowLost(DescribeOpenFailure(port_.LastOpenFailure()));
      } else {
        ShowOpenResult(false);
      }
      return;
  }
}

void TerminalSession::Pace(Clock::time_point now) {
  // A file transfer's answer that the line did not take at once is watched for from here.
  if (Backlog() > 0) FlushLine(true);
  typing_.Pace(now);
  CheckBlocked();
  AfterTyping();
  NoteTransfer();
}

void TerminalSession::Writable() {
  FlushLine(false);
}

void TerminalSession::PackageTick() {
  upload_.PackageTick();
  CheckBlocked();
  NoteTransfer();
}

void TerminalSession::Key(std::string_view bytes) {
  if (bytes.empty()) return;
  const Action action(*this);
  GoLive();
  if (typing_.Running()) {
    if (bytes == std::string_view(&kEscape, 1)) {
      typing_.Cancel();
    } else {
      typing_.KeyDropped();
    }
    return;
  }
  if (upload_.Busy() || fileTransfer_.Running()) {
    if (bytes != std::string_view(&kEscape, 1)) {
      Show(kKeyWhileUpload);
    } else if (upload_.Busy()) {
      upload_.Cancel();
    } else {
      fileTransfer_.Cancel();
      ShowFileTransfer();
    }
    return;
  }
  if (RefusesClosedPort("Taste verworfen")) return;
  bool queued = false;
  {
    const std::lock_guard lock(queueMutex_);
    queued = EnqueueLocked(bytes);
  }
  if (!queued) {
    Show(" .." + LineBlockedText(port_.Flow()));
    return;
  }
  FlushLine(true);
}

void TerminalSession::Macro(std::string bytes) {
  if (bytes.empty()) return;
  const Action action(*this);
  GoLive();
  if (typing_.Running()) {
    typing_.KeyDropped();
    return;
  }
  if (upload_.Busy() || fileTransfer_.Running()) {
    Show(kKeyWhileUpload);
    return;
  }
  if (RefusesClosedPort("Taste verworfen")) return;
  typing_.Start(std::move(bytes), 0, PaceForBaud(port_.Baud()), Now());
}

void TerminalSession::SelectPort(std::int32_t number, std::int32_t baud) {
  port_.SetBaud(baud);
  port_.SetPort(number);
}

void TerminalSession::ChangePort(std::int32_t number, std::int32_t baud) {
  const Action action(*this);
  StopTransfers(kPortChanged);
  CloseLine();
  port_.SetPort(number);
  port_.SetBaud(baud);
  port_.SetParity(0);
  // What Open returned: a port whose driver refused the rate is open, but not as asked.
  ShowOpenResult(port_.Open());
}

bool TerminalSession::StartScan() {
  if (scanPending_) return false;
  const Action action(*this);
  StopTransfers(kPortChanged);
  // The scan's own device must find this port free, as every other.
  CloseLine();
  scanPending_ = scan_.Start(kFirstScanPort, kLastScanPort, port_.Baud());
  return scanPending_;
}

bool TerminalSession::RefusesUpload() {
  const Action action(*this);
  // Typed text and upload lines must not interleave on the line.
  if (typing_.Running()) {
    Show(kWaitForTyping);
    return true;
  }
  if (fileTransfer_.Running()) {
    Show(kWaitForTransfer);
    return true;
  }
  return RefusesClosedPort("Senden geht nicht");
}

bool TerminalSession::RefusesTyping() {
  const Action action(*this);
  if (upload_.Busy()) {
    Show(kNoTypingWhileUpload);
    return true;
  }
  if (fileTransfer_.Running()) {
    Show(kNoTypingWhileTransfer);
    return true;
  }
  return RefusesClosedPort("Tippen geht nicht");
}

bool TerminalSession::RefusesFileTransfer() {
  const Action action(*this);
  if (typing_.Running()) {
    Show(kWaitForTyping);
    return true;
  }
  if (upload_.Busy() || fileTransfer_.Running()) {
    Show(kWaitForTransfer);
    return true;
  }
  return RefusesClosedPort("Übertragung geht nicht");
}

void TerminalSession::XmodemSend(const std::filesystem::path& file, xmodem::BlockSize blocks) {
  const Action action(*this);
  if (RefusesFileTransfer()) return;
  fileTransfer_.StartXmodemSend(file, blocks);
  ShowFileTransfer();
}

void TerminalSession::XmodemReceive(const std::filesystem::path& file) {
  const Action action(*this);
  if (RefusesFileTransfer()) return;
  fileTransfer_.StartXmodemReceive(file);
  ShowFileTransfer();
}

void TerminalSession::YmodemSend(std::vector<std::filesystem::path> files) {
  const Action action(*this);
  if (RefusesFileTransfer()) return;
  fileTransfer_.StartYmodemSend(std::move(files));
  ShowFileTransfer();
}

void TerminalSession::YmodemReceive(const std::filesystem::path& folder) {
  const Action action(*this);
  if (RefusesFileTransfer()) return;
  fileTransfer_.StartYmodemReceive(folder);
  ShowFileTransfer();
}

void TerminalSession::StartFileTransfer(const std::function<void(FileTransfer&)>& start) {
  const Action action(*this);
  if (RefusesFileTransfer()) return;
  start(fileTransfer_);
  ShowFileTransfer();
}

void TerminalSession::ShowFileTransfer() {
  std::string reason;
  if (const std::optional<std::string> text = fileTransfer_.TakeStatus(reason)) Show(*text, reason);
}

bool TerminalSession::RefusesClosedPort(std::string_view what) {
  if (port_.Opened()) return false;
  Show(std::string(what) + ": COM " + std::to_string(port_.Port()) + " ist nicht offen");
  return true;
}

void TerminalSession::SendFile(const std::filesystem::path& path) {
  const Action action(*this);
  if (typing_.Running() || fileTransfer_.Running() || RefusesClosedPort("Senden geht nicht")) {
    return;
  }
  upload_.SendFile(path);
}

void TerminalSession::SendPackage(const std::filesystem::path& path) {
  const Action action(*this);
  if (typing_.Running() || fileTransfer_.Running() || RefusesClosedPort("Senden geht nicht")) {
    return;
  }
  upload_.LoadPackage(path);
}

void TerminalSession::TypeText(std::u16string_view text) {
  const Action action(*this);
  StartTyping(text);
}

void TerminalSession::TypeFile(const std::filesystem::path& path) {
  const Action action(*this);
  if (typing_.Running()) {
    typing_.Cancel();
    return;
  }
  if (RefusesTyping()) return;
  const auto read = ReadTextFile(path);
  if (const auto* refusal = std::get_if<TypingRefusal>(&read)) {
    events_.Alert(refusal->reason);
    return;
  }
  StartTyping(std::get<std::u16string>(read));
}

// A paste while typing runs only cancels the running one.
void TerminalSession::StartTyping(std::u16string_view text) {
  GoLive();
  if (typing_.Running()) {
    typing_.Cancel();
    return;
  }
  if (RefusesTyping()) return;
  TypedText typed = TextToBytes(std::u16string(text));
  typing_.Start(std::move(typed.bytes), typed.skipped, PaceForBaud(port_.Baud()), Now());
}

bool TerminalSession::CancelTransfer() {
  const Action action(*this);
  if (typing_.Running()) {
    typing_.Cancel();
    return true;
  }
  if (fileTransfer_.Running()) {
    fileTransfer_.Cancel();
    ShowFileTransfer();
    return true;
  }
  if (!upload_.Busy()) return false;
  upload_.Cancel();
  return true;
}

bool TerminalSession::SetLogging(bool on) {
  const Action action(*this);
  try {
    if (on && !log_.IsOpen()) log_.Open(logPath_);
  } catch (const std::exception& e) {  // an IoError above all: the reason is the user's to read
    Show(e.what());
    return false;
  }
  worker_.LoggingOn = on;
  return true;
}

bool TerminalSession::TransferRunning() const {
  return typing_.Running() || upload_.Busy() || fileTransfer_.Running();
}

std::size_t TerminalSession::Backlog() const {
  const std::lock_guard lock(queueMutex_);
  return queue_.Backlog();
}

void TerminalSession::SetHistoryRows(std::int32_t setting) {
  const HistoryRowsSetting rows = HistoryRowsFor(setting);
  grid_.With([&](ScreenGrid& grid) {
    grid.History().SetCapacity(rows.rows);
    moved_ += view_.Follow(grid);
  });
  ShowViewOffset();
  if (!rows.capped) return;
  const Action action(*this);
  Show(HistoryCappedText());
}

void TerminalSession::ScrollView(std::int32_t rows) {
  grid_.With([&](const ScreenGrid& grid) {
    // Rows that arrived since the last tick must not move the view the user just placed.
    moved_ += view_.Follow(grid);
    view_.ScrollBy(grid, rows);
  });
  ShowViewOffset();
}

void TerminalSession::RevealLine(std::int32_t line) {
  grid_.With([&](const ScreenGrid& grid) { view_.Reveal(grid, line); });
  ShowViewOffset();
}

std::int32_t TerminalSession::FollowView() {
  grid_.With([&](const ScreenGrid& grid) { moved_ += view_.Follow(grid); });
  ShowViewOffset();
  return std::exchange(moved_, 0);
}

void TerminalSession::ClearHistory() {
  grid_.With([&](ScreenGrid& grid) { view_.ClearHistory(grid); });
  ShowViewOffset();
}

void TerminalSession::GoLive() {
  view_.GoLive();
  ShowViewOffset();
}

void TerminalSession::ShowViewOffset() {
  std::optional<std::string> text;
  if (!view_.Live()) text = "Verlauf: " + std::to_string(view_.Offset()) + " Zeilen zurück";
  status_.ShowViewBack(std::move(text), Now());
}

void TerminalSession::Show(std::string_view text, std::string_view reason) {
  status_.Show(text, reason, Now());
}

void TerminalSession::Answer(std::string_view text, std::string_view reason) {
  const Action action(*this);
  Show(text, reason);
}

void TerminalSession::NoteTransfer() {
  const bool running = TransferRunning();
  if (running == transferRan_) return;
  transferRan_ = running;
  if (running) {
    status_.TransferStarted();
  } else {
    status_.TransferEnded(Now());
  }
}

// After the report of a transfer that the same action stopped, which is read first.
void TerminalSession::ShowPort(std::string_view state, std::string_view reason) {
  status_.ShowAfterAnswer("COM " + std::to_string(port_.Port()) + " (" +
                              std::to_string(port_.Baud()) + " Bd)" + std::string(state),
                          reason, Now(), StatusLine::Kind::kState);
}

void TerminalSession::ShowOpenResult(bool opened) {
  connecting_ = !opened && port_.Connecting();
  // A connection can come up between Open's answer and this look at it.
  opened = opened || port_.ConfigOK();
  if (connecting_) {
    ShowPort(kConnectingText, {});
  } else if (!opened) {
    ShowPort(kNoAccessText, DescribeOpenFailure(port_.LastOpenFailure()));
  } else if (!port_.RateSettable()) {
    ShowPort(kOpenText, kRawTcpNote);
  } else if (port_.Remote()) {
    // The far device's flow control is the server's to know.
    ShowPort(kOpenText, {});
  } else {
    std::string reason = std::string(kFlowControlText).append(FlowControlName(port_.Flow()));
    if (!lineErrors_.empty()) reason.append("\n").append(lineErrors_);
    ShowPort(kOpenText, reason);
  }
}

// While a transfer reports its progress, the status line is its own; the count waits.
void TerminalSession::ShowLineErrors() {
  if (connecting_ || !port_.Opened() || TransferRunning()) return;
  const std::optional<LineErrorCounts> counts = port_.LineErrors();
  std::string text = counts ? DescribeLineErrors(*counts) : std::string();
  if (text == lineErrors_) return;
  lineErrors_ = std::move(text);
  ShowOpenResult(port_.ConfigOK());
}

void TerminalSession::ShowLost(std::string_view why) {
  std::string reason = port_.Remote() ? kConnectionLostReason : kLostReason;
  if (!why.empty()) reason.append("\n").append(why);
  ShowPort(kLostText, reason);
}

bool TerminalSession::Send(std::string_view bytes) {
  bool queued = false;
  if (port_.Opened()) {
    const std::lock_guard lock(queueMutex_);
    queued = EnqueueLocked(bytes);
  }
  if (!queued) {
    blocked_ = true;
    return false;
  }
  FlushLine(true);
  return true;
}

bool TerminalSession::EnqueueLocked(std::string_view bytes) {
  if (!queue_.Enqueue(bytes)) return false;
  if (lineObserver_ != nullptr) {
    lineObserver_->OnSent({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  return true;
}

void TerminalSession::SendNow(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool waiting = false;
  if (port_.Opened()) {
    const std::lock_guard lock(queueMutex_);
    if (EnqueueLocked(text)) {
      queue_.Flush();
      waiting = queue_.Backlog() > 0;
    } else {
      blocked_ = true;
    }
  } else {
    blocked_ = true;
  }
  // Watching the descriptor is the view's business, on its own thread.
  if (waiting) events_.Wake();
}

// Writes what the line takes now. While bytes wait, the port's descriptor is watched for
// room; a line that polls writable but takes nothing (a failing descriptor does) would wake
// us without end, so after a write that took nothing only the display tick looks again.
void TerminalSession::FlushLine(bool watchAnyway) {
  bool progressed = false;
  bool waiting = false;
  bool stalled = false;
  {
    const std::lock_guard lock(queueMutex_);
    const std::size_t before = queue_.Backlog();
    queue_.Flush();
    progressed = queue_.Backlog() < before;
    waiting = queue_.Backlog() > 0;
    stalled = waiting && queue_.Stalled();
  }
  // The target may answer what went out: the worker looks at the line closely again.
  if (progressed) worker_.Nudge();
  Watch(waiting && (progressed || watchAnyway) ? port_.WriteWaitDescriptor() : -1);
  if (stalled) blocked_ = true;
}

void TerminalSession::Watch(int fd) {
  if (fd == watched_) return;
  watched_ = fd;
  events_.WatchWritable(fd);
}

// Nothing of a transfer that stops goes to a line that comes back or to another port.
void TerminalSession::StopTransfers(std::string_view why) {
  if (typing_.Running()) typing_.Abandon(why);
  if (upload_.Busy()) {
    const std::string name = upload_.CurrentFileName();
    const std::int32_t total = upload_.SendLength();
    const std::int32_t sent = std::min(upload_.SendPos(), total);
    upload_.Drop();
    Show(Latin1ToUtf8(name) + " ..abgebrochen: " + std::string(why) + ", " + std::to_string(sent) +
         " von " + std::to_string(total) + " Bytes");
  }
  if (fileTransfer_.Running()) {
    fileTransfer_.Abandon(why);
    ShowFileTransfer();
  }
  ClearLine();
  // The result goes before whatever the same event says next about the port.
  NoteTransfer();
}

void TerminalSession::ClearLine() {
  Watch(-1);
  {
    const std::lock_guard lock(queueMutex_);
    queue_.Clear();
  }
  blocked_ = false;
}

// The descriptor goes only once its watcher has been told.
void TerminalSession::CloseLine() {
  ClearLine();
  port_.Close();
}

// One decision for a line that takes nothing: whatever is being sent stops.
void TerminalSession::CheckBlocked() {
  if (!blocked_.exchange(false)) return;
  const std::string why = LineBlockedText(port_.Flow());
  if (typing_.Running()) typing_.Abandon(why);
  upload_.LineBlocked();
  if (fileTransfer_.Running()) {
    fileTransfer_.Abandon(why);
    ShowFileTransfer();
    ClearLine();
  }
}

void TerminalSession::AfterTyping() {
  if (typing_.LineRefused() && typing_.Running()) typing_.Abandon(LineBlockedText(port_.Flow()));
  // While typing waits for echoes, or a file transfer for the next block or answer, the
  // worker looks at the line closely.
  worker_.QuickPoll = typing_.Running() || fileTransfer_.Running();
  if (const auto deadline = typing_.Deadline()) events_.PaceAt(*deadline);
}

}  // namespace marlin
