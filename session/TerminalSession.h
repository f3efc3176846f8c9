#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/ReceiveLog.h"
#include "serial/LineThread.h"
#include "serial/PortScan.h"
#include "serial/SerialDevice.h"
#include "session/FileTransfer.h"
#include "session/LineControls.h"
#include "session/LineObserver.h"
#include "session/PortStatus.h"
#include "session/SessionEvents.h"
#include "session/SessionLine.h"
#include "session/StatusLine.h"
#include "session/Typing.h"
#include "terminal/HistoryView.h"
#include "terminal/ReceiveWorker.h"
#include "terminal/ScreenGrid.h"
#include "transfer/ReplyWatcher.h"
#include "transfer/Upload.h"

namespace marlin {

struct SessionOptions {
  using Clock = std::chrono::steady_clock;

  std::unique_ptr<SerialDevice> device;  // the platform's serial device when empty
  std::filesystem::path portsDir;        // where comN links are looked for first
  std::filesystem::path fallbackPortsDir;
  std::filesystem::path logPath;             // the receive log, "Logfile.txt" in the data directory
  std::function<Clock::time_point()> clock;  // the steady clock when empty
  // Makes the device a scan tries the ports with; network and platform ports when empty.
  PortScan::DeviceFactory scanDevice;
  // Sees the line both ways (the hex monitor, the capture); none when null. It must outlive
  // the session.
  LineObserver* lineObserver = nullptr;
};

// The terminal as the user works it, without a window: the grid, the receive log, the line
// with its own thread and output queue, the upload, the typing and the XMODEM/YMODEM
// file transfer. Here live the rules
// that cross them: a line lost, closed or changed stops whatever is being sent; a port that
// is not open takes nothing; keys do not land inside a transfer, and Esc cancels it; an
// answer to the user stays readable. It tells its view everything through SessionEvents.
//
// Everything but the line's thread runs on the thread that calls these members. Received
// bytes reach the observers and the grid on the line's thread; a file transfer answers the
// other side from there, through the output queue, which locks only to copy bytes.
class TerminalSession {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::string_view kLineLost = "Leitung getrennt";
  static constexpr std::string_view kPortChanged = "Port gewechselt";
  static constexpr std::int32_t kFirstScanPort = 1;
  static constexpr std::int32_t kLastScanPort = 99;

  TerminalSession(SessionEvents& events, SessionOptions options);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Opens (appends to or creates) the receive log; throws IoError.
  void OpenLog();
  // Starts the line's thread, which opens the port; its result is not reported, unless the
  // port is a network port that did not come up and is tried again.
  void Start();
  // Logging off, every transfer stopped, the line's thread stopped and the port closed; then
  // storeSettings runs; the log is closed last (throws IoError).
  void Stop(const std::function<void()>& storeSettings);

  // The display tick: the line's news taken, a scan's list handed on, the output queue
  // watched for a stall, the upload moved on by at most one block.
  void Tick(Clock::time_point now);
  // What the line's thread told since the last call (asked for through LineNews): a port
  // opened or not, a line lost or brought back, the line let go for a scan.
  void TakeLineNews();
  // Typing's pace: echoes taken, bytes due sent. Asked for through PaceAt and Wake.
  void Pace(Clock::time_point now);
  // The package timer: the next entry once the previous upload has ended.
  void PackageTick();
  // Whether Tick has work on a clock now: an upload's pace, a file transfer's time-outs, a
  // line to watch or to bring back, a scan's list or a connection to report, bytes waiting
  // for the line, a held status text, the receive log's state to sample, a ZMODEM peer's
  // announcement for the window to act on. False on a quiet session, where nothing needs the
  // display tick.
  bool NeedsTick() const;
  // Whether a package chain waits for its next entry.
  bool NeedsPackageTick() const { return upload_.FilesLeft() > 0; }

  // What the user does.
  // Bytes of a key or composed text for the target. Dropped with a note while a transfer
  // runs (Esc cancels it instead) and while the port is not open.
  void Key(std::string_view bytes);
  // A function key's text, typed as pasted text is (paced by the target's echo), and
  // refused as a key is while something else is being sent or the port is not open.
  void Macro(std::string bytes);
  // The port and rate that Start opens.
  void SelectPort(std::int32_t number, std::int32_t baud);
  // Closes the port and opens it with this number and rate, parity 0; reports the result.
  void ChangePort(std::int32_t number, std::int32_t baud);
  // Lets the port in use go and, once the line's thread has closed it, tries ports 1 to 99
  // beside the caller's thread; the display tick hands the list to ScanFinished. False while
  // a scan runs.
  bool StartScan();
  bool Scanning() const { return scanPending_; }
  // True, with the reason in the status line, when no transfer may start now: typing runs,
  // or the port is not open. Asked before a file dialog.
  bool RefusesUpload();
  bool RefusesTyping();
  // The same before an XMODEM or YMODEM dialog: any transfer running, or the port not open.
  bool RefusesFileTransfer();
  void SendFile(const std::filesystem::path& path);     // throws IoError
  void SendPackage(const std::filesystem::path& path);  // throws IoError
  void TypeText(std::u16string_view text);
  void TypeFile(const std::filesystem::path& path);  // throws IoError
  // XMODEM and YMODEM; each refuses as RefusesFileTransfer does. An XMODEM receive replaces
  // `file` once complete (the user agreed); a YMODEM receive stores what comes into
  // `folder` and gives a file whose name is taken there a free one.
  void XmodemSend(const std::filesystem::path& file,
                  xmodem::BlockSize blocks = xmodem::BlockSize::kShort);
  void XmodemReceive(const std::filesystem::path& file);
  void YmodemSend(std::vector<std::filesystem::path> files);
  void YmodemReceive(const std::filesystem::path& folder);
  // Any protocol: `start` begins it on the file transfer (FileTransfer::StartSend or
  // StartReceive with the protocol's machine), unless refused as RefusesFileTransfer does.
  void StartFileTransfer(const std::function<void(FileTransfer&)>& start);
  // A ZMODEM program on the other side that announces itself while nothing runs: which
  // kinds are looked for, and the one noticed since the last call (see FileTransfer).
  void LookForZmodem(zmodem::Announcements looked) { fileTransfer_.LookForAnnouncements(looked); }
  std::optional<zmodem::Announce> TakeZmodemAnnounced() { return fileTransfer_.TakeAnnounced(); }
  // Texts of the window itself for the status line: one that tells how things are (the font
  // at start-up), and one that answers what the user did there (a font chosen, an entry
  // refused), held for reading like the session's own answers.
  void Tell(std::string_view text, std::string_view reason = {}) { Show(text, reason); }
  void Answer(std::string_view text, std::string_view reason = {});
  // Cancels what runs; false when nothing ran.
  bool CancelTransfer();
  // Turns recording on or off; a log that is not open is opened first. False, with the
  // reason in the status line, when it cannot be opened: recording stays off.
  bool SetLogging(bool on);

  // The history's length from the setting; a value above the limit is capped, and the status
  // line says so.
  void SetHistoryRows(std::int32_t setting);
  // Looking back: positive rows go back into the history. Keys and typing for the target
  // return the view to the live screen first; while it is back, the status line says how far.
  void ScrollView(std::int32_t rows);
  // Scrolls as little as it takes to show `line` (see ScreenGrid::FirstLine).
  void RevealLine(std::int32_t line);
  // Before the view is drawn: the rows the history took since the last call, by which
  // whatever is held in lines moves up (see HistoryView::Follow).
  std::int32_t FollowView();
  void ClearHistory();
  const HistoryView& View() const { return view_; }

  bool TransferRunning() const;
  ScreenGrid& Grid() { return grid_; }
  // The line as the session knows it from the line's events.
  const SessionLine& Line() const { return line_; }
  SessionLine& Line() { return line_; }
  // DTR, RTS, BREAK and the reset pulse.
  LineControls& Controls() { return controls_; }
  const LineControls& Controls() const { return controls_; }
  const UploadState& Upload() const { return upload_; }
  const Typing& CurrentTyping() const { return typing_; }
  bool FileTransferRunning() const { return fileTransfer_.Running(); }
  std::optional<FileTransferView> FileTransferProgress() const { return fileTransfer_.View(Now()); }
  std::size_t Backlog() const;
  bool LoggingOn() const { return receiver_.LoggingOn; }
  bool LogOpen() const { return log_.IsOpen(); }
  bool WorkerRunning() const { return line_.Running(); }

 private:
  class UploadLine;
  class Action;

  Clock::time_point Now() const { return clock_(); }
  void Show(std::string_view text, std::string_view reason = {});
  void OnLineEvent(const LineEvent& event);
  void ShowLineErrors();
  void ShowFileTransfer();
  void StopTransfers(std::string_view why);
  void CheckBlocked();
  void AfterTyping();
  bool RefusesClosedPort(std::string_view what);
  void StartTyping(std::u16string_view text);
  void GoLive();
  void ShowViewOffset();
  // Tells the status line when a transfer starts or ends.
  void NoteTransfer();

  SessionEvents& events_;
  std::filesystem::path logPath_;
  std::function<Clock::time_point()> clock_;
  StatusLine status_;
  ScreenGrid grid_;
  HistoryView view_;
  std::int32_t moved_ = 0;  // rows the history took that FollowView has yet to report
  ReceiveLog log_;
  PortStatus portStatus_;
  LineObserver* lineObserver_;
  bool transferRan_ = false;        // a transfer ran when NoteTransfer last looked
  bool lineErrorsWaiting_ = false;  // the driver counted errors the tooltip does not tell yet
  ReplyWatcher replies_;
  std::unique_ptr<UploadLine> uploadLine_;
  UploadState upload_;
  Typing typing_;
  FileTransfer fileTransfer_;
  PortScan scan_;
  bool scanPending_ = false;      // a scan's list is still to be handed on
  bool scanAwaitsLine_ = false;   // the scan starts once the line is let go
  std::uint32_t reportOpen_ = 0;  // the Open the user asked for, whose answer is shown
  ReceiveWorker receiver_;
  // Stopped in the destructor before anything its thread calls into goes.
  SessionLine line_;
  LineControls controls_;
};

}  // namespace marlin
