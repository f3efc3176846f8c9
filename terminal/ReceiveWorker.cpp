/*
 * Carries received bytes from the line to the log, the observers and the grid. Received gathers
 * them in held_, HandOn cuts that buffer where the observers ask, and ReceivedPiece sends each cut
 * piece through Log, Observe and Show in that order, so the log also keeps what an observer takes
 * for itself.
 */
#include "terminal/ReceiveWorker.h"

#include <algorithm>
#include <utility>

#include "persistence/ReceiveLog.h"

namespace marlin {

ReceiveWorker::ReceiveWorker(ScreenGrid& grid, ReceiveLog& log, std::function<void()> beep,
                             std::function<void()> screenChanged)
    : grid_(grid),
      log_(log),
      beep_(std::move(beep)),
      screenChanged_(std::move(screenChanged)),
      interpreter_(grid, [this] { bellRung_ = true; }) {}

void ReceiveWorker::AddObserver(ReceiveObserver& observer) {
  observers_.push_back(&observer);
}

void ReceiveWorker::Received(std::span<const std::uint8_t> chunk) {
  heldHeard_ = std::chrono::steady_clock::now();
  while (!chunk.empty()) {
    // There is room on every pass: HandOn lets a full buffer go on even when an observer answers
    // 0, so n is at least 1 and the loop ends.
    const std::size_t n = std::min(held_.size() - heldEnd_, chunk.size());
    std::copy_n(chunk.begin(), n, held_.begin() + static_cast<std::ptrdiff_t>(heldEnd_));
    heldEnd_ += n;
    chunk = chunk.subspan(n);
    HandOn(false);
  }
}

std::optional<std::chrono::steady_clock::time_point> ReceiveWorker::HeldUntil() const {
  if (heldEnd_ == 0) return std::nullopt;
  return heldHeard_ + kHoldQuiet;
}

void ReceiveWorker::HandOn(bool release) {
  std::size_t pos = 0;
  while (pos < heldEnd_) {
    const std::span<const std::uint8_t> rest(held_.data() + pos, heldEnd_ - pos);
    std::size_t ready = rest.size();
    // The smallest answer decides: if two observers answer 10 and 4 for ten bytes, four go on and
    // both are asked again about the other six.
    for (ReceiveObserver* observer : observers_) ready = std::min(ready, observer->Ready(rest));
    if (ready == 0) {
      // Nothing finished what is held, or nothing can come behind it: it goes on as it came.
      if (!release && heldEnd_ < held_.size()) break;
      ready = rest.size();
    }
    ReceivedPiece(rest.first(ready));
    pos += ready;
  }
  std::copy(held_.begin() + static_cast<std::ptrdiff_t>(pos),
            held_.begin() + static_cast<std::ptrdiff_t>(heldEnd_), held_.begin());
  heldEnd_ -= pos;
}

void ReceiveWorker::ReceivedPiece(std::span<const std::uint8_t> chunk) {
  // NULs never count as received text; only an observer that takes the stream sees them.
  const auto textEnd = std::remove_copy(chunk.begin(), chunk.end(), text_.begin(), 0);
  const auto end = static_cast<std::size_t>(textEnd - text_.begin());
  if (LoggingOn) Log({text_.data(), end});
  const std::size_t start = Observe(chunk);
  if (start < end) Show({text_.data() + start, end - start});
}

// Each observer sees what the earlier ones left. The result indexes text_, not the chunk, so NULs
// among the taken bytes are subtracted: with two bytes taken from 41 00 42 43 it is 2 - 1 = 1, and
// the screen gets 42 43.
std::size_t ReceiveWorker::Observe(std::span<const std::uint8_t> chunk) {
  std::size_t consumed = 0;
  for (ReceiveObserver* observer : observers_) {
    consumed += std::min(observer->OnReceived(chunk.subspan(consumed)), chunk.size() - consumed);
  }
  return consumed -
         static_cast<std::size_t>(std::count(chunk.begin(), chunk.begin() + consumed, 0));
}

void ReceiveWorker::Show(std::span<const std::uint8_t> text) {
  grid_.With([&](ScreenGrid& grid) {
    for (const std::uint8_t b : text) interpreter_.HandleByte(b);
    // Inside a sequence the cursor has not moved since its last published place.
    grid.PublishCursor();
  });
  // The interpreter's callback only sets bellRung_, so the beep runs after the grid's lock is
  // released, and several bells in one piece sound once.
  RingBell();
  if (screenChanged_) screenChanged_();
}

void ReceiveWorker::Log(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  log_.Write(bytes);
  logDirty_ = true;
  const auto now = std::chrono::steady_clock::now();
  // After a flush at 0 ms, bytes written at 20 ms wait, and a write at 60 ms flushes both; Quiet
  // flushes them sooner if the line falls silent.
  if (now - logFlushedAt_ >= kLogFlushInterval) FlushLog();
}

void ReceiveWorker::FlushLog() {
  if (!logDirty_) return;
  log_.Flush();
  logDirty_ = false;
  logFlushedAt_ = std::chrono::steady_clock::now();
}

void ReceiveWorker::RingBell() {
  if (std::exchange(bellRung_, false) && beep_) beep_();
}

}  // namespace marlin
