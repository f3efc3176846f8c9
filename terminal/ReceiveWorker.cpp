#include "terminal/ReceiveWorker.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "persistence/ReceiveLog.h"
#include "serial/ComPort.h"

namespace marlin {

namespace {

constexpr auto kIdlePoll = std::chrono::milliseconds(10);
constexpr auto kQuickPoll = std::chrono::milliseconds(1);
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kFirstPrintable = 0x20;
}  // namespace

ReceiveWorker::ReceiveWorker(ScreenGrid& grid, ReceiveLog& log, std::function<void()> beep,
                             std::function<void(std::uint8_t)> received)
    : grid_(grid),
      log_(log),
      interpreter_(grid, *this, std::move(beep)),
      received_(std::move(received)),
      gridLock_(grid.Mutex(), std::defer_lock) {
  replyLine_.reserve(kReplyLineMax);
}

ReceiveWorker::~ReceiveWorker() {
  if (thread_.joinable()) {
    StopRequest = kStopRequestValue;
    thread_.join();
  }
}

void ReceiveWorker::Start() {
  thread_ = std::thread([this] { Run(); });
}

int ReceiveWorker::Join() {
  if (thread_.joinable()) thread_.join();
  return exitCode_;
}

void ReceiveWorker::Run() {
  int code = kExitStoppedAfterByte;
  try {
    Loop();
  } catch (const StopReading&) {
    // A stop noticed while waiting, possibly in the middle of a sequence: that sequence is
    // abandoned unfinished and the cursor is not published again.
    code = kExitStoppedWhileWaiting;
  }
  if (gridLock_.owns_lock()) gridLock_.unlock();
  exitCode_ = code;
}

void ReceiveWorker::Loop() {
  for (;;) {
    const std::uint8_t b = ReadByteBlocking();
    gridLock_.lock();
    WatchReply(b);
    if (received_) received_(b);
    if (b >= kFirstPrintable && replyLine_.size() < kReplyLineMax) replyLine_.push_back(char(b));
    interpreter_.HandleByte(b);
    grid_.PublishCursor();
    gridLock_.unlock();
    if (StopRequest == kStopRequestValue) return;
  }
}

std::uint8_t ReceiveWorker::ReadByteBlocking() {
  // Called with the grid lock held when the interpreter pulls the rest of a sequence; the
  // lock is let go while the worker sleeps so the display never waits for the line.
  const bool relock = gridLock_.owns_lock();
  for (;;) {
    TComPort* port = ReceivePort;
    std::optional<std::uint8_t> b;
    while (port != nullptr && port->Opened() && (b = port->TakeByte())) {
      if (*b == 0) continue;
      if (LoggingOn) log_.Write(*b);
      if (relock && !gridLock_.owns_lock()) gridLock_.lock();
      return *b;
    }
    // Nothing to read: the port is missing, closed or silent, or its read failed. A received
    // NUL, in contrast, is dropped above without this pause, so a target that pads its lines
    // with NULs cannot slow the worker below the line's speed.
    IdleSleep();
    if (StopRequest == kStopRequestValue) {
      StopRequest = 0;
      throw StopReading();
    }
  }
}

void ReceiveWorker::IdleSleep() {
  if (gridLock_.owns_lock()) gridLock_.unlock();
  std::this_thread::sleep_for(QuickPoll ? kQuickPoll : kIdlePoll);
}

std::string ReceiveWorker::LastReplyLine() const {
  const std::lock_guard lock(lastReplyMutex_);
  return lastReplyLine_;
}

void ReceiveWorker::WatchReply(std::uint8_t b) {
  if (b != kCarriageReturn) return;
  const std::string_view line = replyLine_;
  const bool marked = line.find("ERR:") != std::string_view::npos ||
                      line.find("..Q") != std::string_view::npos ||
                      line.find("Ende des") != std::string_view::npos;
  // Kept before ReplyState changes, so the main thread never sees a marker with an older line.
  if (marked) {
    const std::lock_guard lock(lastReplyMutex_);
    lastReplyLine_.assign(line);
  }
  // Tested in this order so that a later marker overrides an earlier one on the same line.
  if (line.find("ERR:") != std::string_view::npos) ReplyState = kReplyError;
  if (line.find("..Q") != std::string_view::npos) ReplyState = kReplyNext;
  if (line.find("Ende des") != std::string_view::npos) ReplyState = kReplyEnd;
  replyLine_.clear();
}

}  // namespace marlin
