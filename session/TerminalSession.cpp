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

  bool SendBytes(std::string_view bytes) override { return session_.line_.Send(bytes); }
  bool LineBusy() override { return session_.Backlog() > 0; }
  std::int32_t LineBaud() override { return session_.line_.SelectedBaud(); }
  FlowControl LineFlow() override { return session_.line_.Status().flow; }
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
      log_([this] { events_.LineNews(); }),
      portStatus_(status_, [this] { return Now(); }),
      lineObserver_(options.lineObserver),
      uploadLine_(std::make_unique<UploadLine>(*this)),
      upload_(*uploadLine_, replies_),
      typing_({[this](std::string_view bytes) { return line_.Send(bytes); },
               [this](std::string_view text) { Show(text); }, [this] { events_.Wake(); }}),
      fileTransfer_([this](std::span<const std::uint8_t> bytes) { line_.SendNow(bytes); },
                    [this] { return Now(); }),
      scan_(options.scanDevice ? std::move(options.scanDevice)
                               : PortScan::DeviceFactory([] { return MakeSerialDevice(); }),
            options.portsDir, options.fallbackPortsDir),
      receiver_(
          grid_, log_, [this] { events_.Bell(); }, [this] { events_.ScreenChanged(); }),
      line_(
          options.device ? std::move(options.device) : MakeSerialDevice(), options.portsDir,
          options.fallbackPortsDir, receiver_, [this] { events_.LineNews(); }, clock_,
          options.lineObserver),
      controls_(line_, [this](std::string_view text) { Answer(text); }) {
  // The line as it goes, before anything can take the stream over.
  if (lineObserver_ != nullptr) receiver_.AddObserver(*lineObserver_);
  // Then: while it runs, a file transfer's bytes are for nobody else.
  receiver_.AddObserver(fileTransfer_);
  // A ZMODEM peer's announcement is acted on from the session's thread, at its next tick.
  fileTransfer_.WhenAnnounced([this] { events_.Wake(); });
  receiver_.AddObserver(replies_);
  receiver_.AddObserver(typing_.Echo());
}

// A session dropped without Stop still must not leave the line's thread feeding what is
// about to go: the line goes first.
TerminalSession::~TerminalSession() {
  if (line_.Running()) line_.Stop();
}

void TerminalSession::OpenLog() {
  log_.Open(logPath_);
}

void TerminalSession::Start() {
  reportOpen_ = 0;
  line_.Start();
}

void TerminalSession::Stop(const std::function<void()>& storeSettings) {
  receiver_.LoggingOn = false;
  // What runs is abandoned where it stands: an end line now would have the receiver store
  // a file cut short.
  typing_.Cancel();
  upload_.Drop();
  // The other side hears CAN before the port closes, rather than waiting through its retries.
  fileTransfer_.Cancel();
  if (line_.Running()) {
    std::this_thread::sleep_for(kWorkerStopPause);
    line_.Stop();
  }
  storeSettings();
  log_.Close();
}

void TerminalSession::Tick(Clock::time_point now) {
  if (std::optional<std::vector<ScannedPort>> ports = scan_.TakeResult()) {
    scanPending_ = false;
    events_.ScanFinished(*ports);
  }
  TakeLineNews();
  fileTransfer_.Tick(now);
  ShowLineErrors();
  line_.Look();
  status_.Tick(now);
  ShowFileTransfer();
  upload_.Pump();
  CheckBlocked();
  AfterTyping();
  NoteTransfer();
}

// The line's thread watches the line itself and tells what becomes of it; a failing log says
// so too: neither needs the tick.
bool TerminalSession::NeedsTick() const {
  return upload_.Busy() || TransferRunning() || scanPending_ || Backlog() > 0 ||
         status_.Holding() || lineErrorsWaiting_ || fileTransfer_.Announced();
}

void TerminalSession::TakeLineNews() {
  if (const std::optional<std::string> failure = log_.TakeFailure()) {
    receiver_.LoggingOn = false;
    Show(*failure);
    events_.LoggingStopped(*failure);
  }
  const std::vector<LineEvent> events = line_.TakeEvents();
  for (const LineEvent& event : events) OnLineEvent(event);
  if (!events.empty()) events_.LineControlsChanged();
  ShowLineErrors();
  CheckBlocked();
  NoteTransfer();
}

void TerminalSession::OnLineEvent(const LineEvent& event) {
  switch (event.kind) {
    case LineEventKind::kConnecting:
      if (reportOpen_ != 0 && reportOpen_ == event.open) portStatus_.ShowOpenResult(event.status);
      return;
    case LineEventKind::kOpened: {
      // An earlier choice's answer is not shown over the latest's. A network port that did
      // not come up is tried again, and says so, however it was opened.
      const bool asked = reportOpen_ != 0 && reportOpen_ == event.open;
      if (asked) reportOpen_ = 0;
      if (asked || (event.status.lost && event.status.remote)) {
        portStatus_.ShowOpenResult(event.status);
      }
      return;
    }
    case LineEventKind::kLost:
      if (TransferRunning()) {
        StopTransfers(kLineLost);
      } else {
        portStatus_.ShowLost(event.status, DescribeOpenFailure(event.status.lossCause));
      }
      line_.Clear();
      return;
    case LineEventKind::kReopened:
      // A driver that refuses the settings keeps the port open, as a port change does.
      portStatus_.ShowOpenResult(event.status);
      return;
    case LineEventKind::kReopenFailed:
      portStatus_.ShowReopenFailed(event.status);
      return;
    case LineEventKind::kReleased:
      if (std::exchange(scanAwaitsLine_, false)) {
        scan_.Start(kFirstScanPort, kLastScanPort, line_.SelectedBaud());
      }
      return;
    case LineEventKind::kLineErrors:
      lineErrorsWaiting_ = true;
      return;
    case LineEventKind::kInputLines:
    case LineEventKind::kOutputLines:
      // The view reads the lines from the line's status.
      return;
    case LineEventKind::kControl:
      controls_.Answered(event.control, event.status);
      return;
  }
}

// While a transfer reports its progress, the status line is its own; the count waits.
void TerminalSession::ShowLineErrors() {
  if (!lineErrorsWaiting_ || TransferRunning()) return;
  lineErrorsWaiting_ = false;
  const LineStatus& line = line_.Status();
  if (line.opened && !line.connecting) portStatus_.ShowOpenResult(line);
}

void TerminalSession::Pace(Clock::time_point now) {
  // A file transfer's answer that the line did not take at once is watched for from here.
  typing_.Pace(now);
  CheckBlocked();
  AfterTyping();
  NoteTransfer();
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
  // A key the line does not take is not worth stopping anything for: it is only reported.
  if (!line_.Send(bytes)) {
    line_.TakeRefusal();
    Show(" .." + LineBlockedText(line_.Status().flow));
  }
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
  typing_.Start(std::move(bytes), 0, PaceForBaud(line_.SelectedBaud()), Now());
}

void TerminalSession::SelectPort(std::int32_t number, std::int32_t baud) {
  line_.Select(number, baud);
}

void TerminalSession::ChangePort(std::int32_t number, std::int32_t baud) {
  const Action action(*this);
  StopTransfers(kPortChanged);
  line_.Select(number, baud);
  // The result comes from the line's thread: a port whose driver refused the rate is open,
  // but not as asked.
  scanAwaitsLine_ = false;
  reportOpen_ = line_.Open();
}

bool TerminalSession::StartScan() {
  if (scanPending_) return false;
  const Action action(*this);
  StopTransfers(kPortChanged);
  // The scan's own device must find this port free, as every other: it starts once the
  // line's thread has let the port go.
  reportOpen_ = 0;
  scanPending_ = true;
  scanAwaitsLine_ = true;
  line_.Close();
  return true;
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
  if (line_.Opened()) return false;
  Show(std::string(what) + ": COM " + std::to_string(line_.SelectedPort()) + " ist nicht offen");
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
  typing_.Start(std::move(typed.bytes), typed.skipped, PaceForBaud(line_.SelectedBaud()), Now());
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
  receiver_.LoggingOn = on;
  return true;
}

bool TerminalSession::TransferRunning() const {
  return typing_.Running() || upload_.Busy() || fileTransfer_.Running();
}

std::size_t TerminalSession::Backlog() const {
  return line_.Backlog();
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
  line_.Clear();
  // The result goes before whatever the same event says next about the port.
  NoteTransfer();
}

// One decision for a line that takes nothing: whatever is being sent stops.
void TerminalSession::CheckBlocked() {
  if (!line_.TakeRefusal()) return;
  const std::string why = LineBlockedText(line_.Status().flow);
  if (typing_.Running()) typing_.Abandon(why);
  upload_.LineBlocked();
  if (fileTransfer_.Running()) {
    fileTransfer_.Abandon(why);
    ShowFileTransfer();
    line_.Clear();
  }
}

void TerminalSession::AfterTyping() {
  if (typing_.LineRefused() && typing_.Running()) {
    typing_.Abandon(LineBlockedText(line_.Status().flow));
  }
  if (const auto deadline = typing_.Deadline()) events_.PaceAt(*deadline);
}

}  // namespace marlin
