/*
 * Picks the receiver's answers out of the received bytes and passes them between threads.
 * OnReceived collects a line without a lock, EndLine looks for a marker at CR and queues the line
 * under the mutex, and Take and Clear use the queue under the same mutex.
 */
#include "transfer/ReplyWatcher.h"

#include <algorithm>

namespace marlin {

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kFirstPrintable = 0x20;

std::optional<ReplyKind> MarkerOf(std::string_view line) {
  // Tested from the weakest up, so that the strongest marker in the line wins.
  std::optional<ReplyKind> kind;
  if (line.find("ERR:") != std::string_view::npos) kind = ReplyKind::kError;
  if (line.find("..Q") != std::string_view::npos) kind = ReplyKind::kNext;
  if (line.find("Ende des") != std::string_view::npos) kind = ReplyKind::kEnd;
  return kind;
}

}  // namespace

ReplyWatcher::ReplyWatcher() = default;

std::size_t ReplyWatcher::OnReceived(std::span<const std::uint8_t> chunk) {
  for (const std::uint8_t b : chunk) {
    if (b == kCarriageReturn) {
      EndLine();
    } else if (b >= kFirstPrintable && lineLength_ < kReplyLineMax) {
      line_[lineLength_++] = static_cast<char>(b);
    }
  }
  return 0;
}

void ReplyWatcher::EndLine() {
  const std::string_view line = PartialLine();
  // The view keeps its own length and the characters stay in line_, so line remains good until the
  // next byte is collected.
  lineLength_ = 0;
  const std::optional<ReplyKind> kind = MarkerOf(line);
  if (!kind) return;
  const std::lock_guard lock(mutex_);
  if (count_ == kQueueDepth) {
    head_ = (head_ + 1) % kQueueDepth;
    --count_;
  }
  // The slot after the newest: with head_ 30 and count_ 5 it is 35 % 32 = 3.
  Slot& slot = queue_[(head_ + count_) % kQueueDepth];
  slot.kind = *kind;
  slot.length = line.size();
  std::copy(line.begin(), line.end(), slot.text.begin());
  ++count_;
}

std::optional<Reply> ReplyWatcher::Take() {
  const std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const Slot& slot = queue_[head_];
  // The slot is still read after head_ has passed it; the lock keeps EndLine from refilling it
  // before the text is copied.
  head_ = (head_ + 1) % kQueueDepth;
  --count_;
  return Reply{slot.kind, std::string(slot.text.data(), slot.length)};
}

void ReplyWatcher::Clear() {
  const std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
}

}  // namespace marlin
