#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serial/ComPort.h"
#include "serial/FlowControl.h"
#include "serial/LineErrors.h"
#include "serial/LineWait.h"
#include "serial/LineWatch.h"
#include "serial/ModemLines.h"
#include "serial/OpenFailure.h"
#include "serial/OutputQueue.h"
#include "serial/SerialDevice.h"

namespace marlin {

// The stop word of the line's thread and the codes it ends with.
inline constexpr std::int32_t kStopRequestValue = 4711;
inline constexpr int kExitStoppedWhileWaiting = 13;
inline constexpr int kExitStoppedAfterByte = 0;

// Takes the received bytes on the line's thread.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // Bytes as the line delivered them, NULs included; a chunk may end anywhere.
  virtual void Received(std::span<const std::uint8_t> chunk) = 0;
  // The line has nothing more for now and the thread is about to sleep.
  virtual void Quiet() {}
  // Bytes the receiver holds back (the start of a frame, cut off) wait at most until this
  // moment for their rest; none while it holds nothing.
  virtual std::optional<std::chrono::steady_clock::time_point> HeldUntil() const {
    return std::nullopt;
  }
  // That moment has passed without more bytes: what is held goes on as it came.
  virtual void HoldExpired() {}
};

// The controls the user works the line with.
enum class LineControl : std::uint8_t { kDtr, kRts, kBreak, kReset };

// How a control came out: done, or refused and why.
struct LineControlAnswer {
  LineControl what = LineControl::kDtr;
  ControlResult result;
};

// The line as its thread last published it.
struct LineStatus {
  std::int32_t port = TComPort::kDefaultPort;
  std::int32_t baud = TComPort::kDefaultBaud;
  bool opened = false;      // open and not lost: bytes flow
  bool configOK = false;    // the last open applied the settings
  bool connecting = false;  // a network port's connection is under way
  bool lost = false;        // gone, and watched for its return
  bool remote = false;
  bool rateSettable = true;
  FlowControl flow = FlowControl::kNone;
  OpenFailure failure;    // why the last open did not come up as asked
  OpenFailure lossCause;  // why the line went, where the device knows more than "gone"
  // Framing, parity and overrun errors since the open, where the driver counts them.
  std::optional<LineErrorCounts> lineErrors;
  // The input lines as last seen; nothing while the line is not open or cannot tell them.
  std::optional<InputLines> inputs;
  // DTR and RTS as last set or read; nothing where that is not known.
  std::optional<bool> dtr;
  std::optional<bool> rts;
  // The break or reset pulse under way.
  std::optional<LineControl> running;
  // Why no control works on this line (raw TCP); empty when they do.
  std::string controlsRefusal;
  // Why DTR or RTS could not be set as asked for the open; empty when they were.
  std::string openLinesNote;
};

enum class LineEventKind : std::uint8_t {
  kOpened,        // an Open asked for has settled: the status tells how
  kConnecting,    // an Open asked for is connecting; kOpened follows
  kLost,          // the line went away; it is watched for its return
  kReopened,      // a lost line is open again
  kReopenFailed,  // a lost line did not open again; tried again later
  kReleased,      // the line is closed, as asked
  kLineErrors,    // the driver counted new line errors
  kInputLines,    // CTS, DSR, DCD or RI changed
  kOutputLines,   // a break or a reset pulse began
  kControl,       // a control came out as the answer tells
};

struct LineEvent {
  LineEventKind kind;
  LineStatus status;
  std::uint32_t open = 0;     // the Open the line in the status comes from
  LineControlAnswer control;  // for kControl
};

// The one owner of a serial line: its own thread opens, configures, reads, writes and closes
// the device, and watches it for a loss and a return. It sleeps until the line or a command
// wakes it; a silent line costs no wake-up. Others talk to it only through its commands and
// the output queue, and hear back through events: none of them ever waits for the line.
//
// Locks: the command, event and status locks and the output queue's are each held only to
// copy a few words or bytes, never across a call into the device or the receiver, and never
// one inside another.
class LineThread {
 public:
  using Clock = std::chrono::steady_clock;

  // The largest chunk read from the line at once, and how many chunks one wake reads before
  // the thread looks at its commands and the output again.
  static constexpr std::size_t kChunkSize = 4096;
  static constexpr int kChunksPerWake = 16;
  // A line without a descriptor to wait on (Windows, a device in a test) is looked at this
  // often while open, and so is a connection under way.
  static constexpr std::chrono::milliseconds kLookInterval{10};
  // Input lines whose driver cannot tell of a change are looked at this often while the
  // line is open.
  static constexpr std::chrono::milliseconds kInputLookInterval{1000};
  // After a wake that brought nothing (a read that failed, a hang-up that is not a loss), the
  // line is left alone this long, so a failing descriptor cannot spin the thread.
  static constexpr std::chrono::milliseconds kFailurePause{50};
  // A line that trickles (a paced sender, an echo) would wake the thread for every byte:
  // after a wake that brought fewer than kTrickle bytes, the line is left for kGather, so
  // what comes meanwhile is read as one chunk. Bytes wait at most that long; a silent line
  // is not affected, and commands and bytes to send still wake the thread at once.
  static constexpr std::size_t kTrickle = 256;
  static constexpr std::chrono::milliseconds kGather{2};

  // eventsWaiting runs on the line's thread whenever an event was queued. clock is the
  // output queue's (see OutputQueue); the thread itself keeps to the steady clock.
  LineThread(std::unique_ptr<SerialDevice> device, std::filesystem::path portsDir,
             std::filesystem::path fallbackPortsDir, LineReceiver& receiver,
             std::function<void()> eventsWaiting,
             std::function<Clock::time_point()> clock = Clock::now);
  ~LineThread();
  LineThread(const LineThread&) = delete;
  LineThread& operator=(const LineThread&) = delete;

  void Start();
  // Sets StopRequest and wakes the thread.
  void RequestStop();
  // Waits for the thread to end and returns its exit code (13 or 0).
  int Join();
  bool Running() const { return thread_.joinable(); }

  // Commands, from any thread; each returns at once.
  // Closes the line and opens COM `port` with these settings; kOpened (after kConnecting for
  // a network port) tells how it came up. Returns the number its events carry, so an answer
  // to an earlier Open is told from this one's.
  std::uint32_t Open(std::int32_t port, std::int32_t baud, std::int32_t parity);
  // Lets the line go; kReleased once its descriptor is closed.
  void Close();
  // Drops every byte that waits to go out.
  void ClearOutput() { output_.Clear(); }
  // The line controls. Each ends in a kControl event with the answer: a break and a pulse
  // once they are over (timed here, without holding up the line), DTR and RTS at once. A
  // line that is not open, raw TCP, RTS while RTS/CTS flow control has it, and a control
  // while a break or a pulse runs are refused with the reason.
  void SetOutputLine(OutputLine line, bool on);
  void SendBreak(std::chrono::milliseconds length);
  void Pulse(const ResetPulse& pulse);
  // DTR and RTS for every later open, and for a lost line that comes back.
  void SetOpenLines(OpenLines lines);

  // Queues bytes for the line and wakes the thread; false, and nothing queued, when they do
  // not fit or the line is stalled.
  bool Send(std::string_view bytes);
  std::size_t Backlog() const { return output_.Backlog(); }
  // Whether bytes have waited too long for a line that takes nothing (reads the clock).
  bool OutputStalled() { return output_.Stalled(); }

  std::vector<LineEvent> TakeEvents();
  LineStatus Status() const;

  // How often the thread has come back from its wait: a silent line adds nothing.
  std::uint64_t Wakeups() const { return wakeups_; }

  // 4711 asks the thread to end. Noticed while it waits, the word goes back to 0 and the
  // thread ends with 13; noticed right after a chunk it ends with 0 and the word stays.
  std::atomic<std::int32_t> StopRequest{0};

 private:
  struct Command {
    enum class Kind : std::uint8_t { kOpen, kClose, kSetLine, kBreak, kPulse, kOpenLines } kind;
    std::int32_t port = 0;
    std::int32_t baud = 0;
    std::int32_t parity = 0;
    std::uint32_t open = 0;
    OutputLine line = OutputLine::kDtr;
    bool on = false;  // the level asked for; a pulse's active level
    std::chrono::milliseconds length{0};
    OpenLines openLines = OpenLines::kDriver;
  };

  // A break or a pulse: the line goes back to `endLevel` at `end`.
  struct TimedControl {
    LineControl what;
    OutputLine line;
    bool endLevel;
    Clock::time_point end;
  };

  void Post(Command command);
  // Returns the exit code.
  int Loop();
  void RunCommands();
  void Obey(const Command& command);
  void OpenLine(const Command& command);
  void Settle();
  // Reads up to kChunksPerWake chunks; false when a stop request came in after one.
  bool Receive();
  void Transmit();
  // Bytes the receiver held for too long go on.
  void ReleaseHeld(Clock::time_point now);
  // Asked after bytes came: errors arrive with them.
  void LookAtLineErrors();
  void Watch(Clock::time_point now);
  // A descriptor that wakes the thread but brings nothing is left alone for a while.
  void NoteIdleWake(Clock::time_point now);
  // What the next wait sleeps on: the line's handles, less what must not wake it now.
  LineWaitSet WaitSet() const;
  std::optional<std::chrono::milliseconds> WaitTime(Clock::time_point now, const LineWaitSet& on);
  bool StopAsked() const { return StopRequest.load() == kStopRequestValue; }
  void Publish();
  void Emit(LineEventKind kind, LineControlAnswer control = {});

  // The line controls, on the line's thread.
  void ObeyControl(const Command& command);
  // Why a control of `line` cannot be done now; empty when it can.
  std::string ControlRefusal(OutputLine line) const;
  ControlResult Drive(OutputLine line, bool on);
  void EndTimedControl(Clock::time_point now);
  // What the line's controls and lines are once it is open: DTR and RTS as asked for the
  // open, the input lines as they stand.
  void ApplyOpenLines();
  // Forgets the lines of a line that is let go or gone; a break or pulse under way ends
  // with it.
  void ForgetLines();
  void LookAtInputLines(Clock::time_point now);
  void ReadInputLines();

  TComPort port_;
  LineReceiver& receiver_;
  std::function<void()> eventsWaiting_;
  OutputQueue output_;
  LineWatch watch_;
  LineWait wait_;

  std::mutex commandMutex_;
  std::deque<Command> commands_;

  mutable std::mutex eventMutex_;
  std::vector<LineEvent> events_;
  LineStatus status_;

  // The thread's own.
  std::array<std::uint8_t, kChunkSize> chunk_{};
  bool connecting_ = false;
  bool moreToRead_ = false;  // the last wake hit its bound while the line still had bytes
  bool heard_ = false;       // bytes came since the receiver was last told the line is quiet
  bool needsLook_ = false;   // the line hung up or failed: ask it whether it is gone
  LineWait::Ready ready_;    // what the last wait reported
  int idleWakes_ = 0;        // wakes in a row that reported bytes but brought none
  std::optional<LineErrorCounts> lineErrors_;
  std::uint32_t open_ = 0;  // the Open the line comes from
  OpenFailure lossCause_;
  std::optional<Clock::time_point> pausedUntil_;
  std::optional<Clock::time_point> gatherUntil_;  // the line is left alone until then
  OpenLines openLines_ = OpenLines::kDriver;
  std::string openLinesNote_;
  std::optional<InputLines> inputs_;
  std::optional<bool> dtr_;
  std::optional<bool> rts_;
  std::optional<TimedControl> timed_;
  std::optional<Clock::time_point> nextInputLook_;
  // Set by the device (another thread) when its input lines or its line's state changed.
  std::atomic<bool> inputsChanged_{false};

  std::atomic<std::uint64_t> wakeups_{0};
  std::atomic<std::uint32_t> opens_{0};
  std::thread thread_;
  std::atomic<int> exitCode_{-1};
};

}  // namespace marlin
