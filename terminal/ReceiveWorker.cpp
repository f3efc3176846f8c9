#include "terminal/ReceiveWorker.h"

#include <algorithm>
#include <utility>

#include "persistence/ReceiveLog.h"
#include "serial/ComPort.h"

namespace marlin {

namespace {

constexpr auto kQuickPoll = std::chrono::milliseconds(1);

}  // namespace

ReceiveWorker::ReceiveWorker(ScreenGrid& grid, ReceiveLog& log, std::function<void()> beep,
                             std::function<void()> changed)
    : grid_(grid),
      log_(log),
      beep_(std::move(beep)),
      changed_(std::move(changed)),
      interpreter_(grid, *this, [this] { bellRung_ = true; }),
      gridLock_(grid) {}

ReceiveWorker::~ReceiveWorker() {
  if (thread_.joinable()) {
    StopRequest = kStopRequestValue;
    thread_.join();
  }
}

void ReceiveWorker::AddObserver(ReceiveObserver& observer) {
  observers_.push_back(&observer);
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
  if (gridLock_.Held()) gridLock_.Unlock();
  FlushLog();
  exitCode_ = code;
}

void ReceiveWorker::Loop() {
  for (;;) {
    WaitForChunk();
    gridLock_.Lock();
    while (pos_ < end_) interpreter_.HandleByte(text_[pos_++]);
    grid_.PublishCursor();
    gridLock_.Unlock();
    TellChanged();
    RingBell();
    if (StopRequest == kStopRequestValue) return;
  }
}

std::uint8_t ReceiveWorker::ReadByteBlocking() {
  // Called with the grid lock held when the interpreter pulls the rest of a sequence; the
  // lock is let go while the worker waits so the display never waits for the line.
  if (pos_ == end_) {
    gridLock_.Unlock();
    TellChanged();
    RingBell();
    WaitForChunk();
    gridLock_.Lock();
  }
  return text_[pos_++];
}

void ReceiveWorker::WaitForChunk() {
  while (!TakeChunk()) {
    // Nothing to read: the port is missing, closed or silent, or its read failed. A chunk of
    // NULs alone, in contrast, is dropped without this pause, so a target that pads its
    // lines with NULs cannot slow the worker below the line's speed.
    FlushLog();
    IdleSleep();
    if (StopRequest == kStopRequestValue) {
      StopRequest = 0;
      throw StopReading();
    }
  }
}

bool ReceiveWorker::TakeChunk() {
  TComPort* port = ReceivePort;
  if (port == nullptr) return false;
  // NULs never count as received text; only an observer that takes the stream sees them.
  for (bool first = true;; first = false) {
    // A stream that observers take whole still lets a stop through.
    if (!first && StopRequest == kStopRequestValue) return false;
    const std::span<const std::uint8_t> chunk = NextPiece(*port);
    if (chunk.empty()) return false;
    const std::size_t taken = chunk.size();
    const auto textEnd = std::remove_copy(chunk.begin(), chunk.end(), text_.begin(), 0);
    end_ = static_cast<std::size_t>(textEnd - text_.begin());
    if (LoggingOn) Log({text_.data(), end_});
    std::size_t consumed = 0;
    for (ReceiveObserver* observer : observers_) {
      consumed += std::min(observer->OnReceived(chunk.subspan(consumed)), taken - consumed);
    }
    pos_ =
        consumed - static_cast<std::size_t>(std::count(chunk.begin(), chunk.begin() + consumed, 0));
    if (pos_ < end_) return true;
  }
}

std::span<const std::uint8_t> ReceiveWorker::NextPiece(TComPort& port) {
  for (;;) {
    if (rawPos_ == rawEnd_ || held_) {
      // What is held moves to the front; the port's next bytes go behind it.
      std::copy(raw_.begin() + static_cast<std::ptrdiff_t>(rawPos_),
                raw_.begin() + static_cast<std::ptrdiff_t>(rawEnd_), raw_.begin());
      rawEnd_ -= rawPos_;
      rawPos_ = 0;
      const std::size_t taken =
          rawEnd_ < raw_.size() ? port.TakeChunk(std::span(raw_).subspan(rawEnd_)) : 0;
      const auto now = std::chrono::steady_clock::now();
      if (taken == 0) {
        const bool full = rawEnd_ == raw_.size();
        if (!held_ || (!full && now - rawHeard_ < kHoldQuiet)) return {};
        // Nothing finished what was held: it goes on as it came.
        held_ = false;
        rawPos_ = rawEnd_;
        return {raw_.data(), rawEnd_};
      }
      lastHeard_ = rawHeard_ = now;
      rawEnd_ += taken;
    }
    const std::span<const std::uint8_t> rest(raw_.data() + rawPos_, rawEnd_ - rawPos_);
    std::size_t ready = rest.size();
    for (ReceiveObserver* observer : observers_) ready = std::min(ready, observer->Ready(rest));
    held_ = ready == 0;
    if (held_) continue;
    rawPos_ += ready;
    return rest.first(ready);
  }
}

void ReceiveWorker::Log(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  log_.Write(bytes);
  logDirty_ = true;
  const auto now = std::chrono::steady_clock::now();
  if (now - logFlushedAt_ >= kLogFlushInterval) FlushLog();
}

void ReceiveWorker::FlushLog() {
  if (!logDirty_) return;
  log_.Flush();
  logDirty_ = false;
  logFlushedAt_ = std::chrono::steady_clock::now();
}

void ReceiveWorker::IdleSleep() {
  const bool quiet = std::chrono::steady_clock::now() - lastHeard_ >= kQuietAfter;
  const std::chrono::milliseconds pause = QuickPoll ? kQuickPoll : quiet ? kQuietPoll : kIdlePoll;
  std::unique_lock lock(nudgeMutex_);
  nudge_.wait_for(lock, pause, [this] { return nudged_; });
  if (std::exchange(nudged_, false)) lastHeard_ = std::chrono::steady_clock::now();
}

void ReceiveWorker::Nudge() {
  {
    const std::lock_guard lock(nudgeMutex_);
    nudged_ = true;
  }
  nudge_.notify_one();
}

void ReceiveWorker::TellChanged() {
  if (changed_) changed_();
}

void ReceiveWorker::RingBell() {
  if (std::exchange(bellRung_, false) && beep_) beep_();
}

}  // namespace marlin
