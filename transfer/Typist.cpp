/*
 * Types a text at the pace of the target: a byte goes out, and the next follows when its echo has
 * come or its deadline has passed. Start sends the first byte, and then Echo or Tick leads to
 * SendNext until no byte is left. EchoChannel buffers received bytes under a mutex between the
 * thread that calls OnReceived and the one that calls Take.
 */
#include "transfer/Typist.h"

#include <algorithm>
#include <utility>

#include "serial/ComPort.h"

namespace marlin {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
// Room for the target to take a character and for our receive thread to see its echo.
constexpr milliseconds kCharacterSlack{2};
constexpr milliseconds kLineEndTimeout{300};

std::uint8_t Folded(std::uint8_t b) {
  return b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b - 'a' + 'A') : b;
}

// Whether b coming back is the echo of the sent byte. Targets that upper-case what they
// take still echo it, and a line end comes back as CR, LF or both.
bool Echoes(std::uint8_t sent, std::uint8_t b) {
  if (sent == kCarriageReturn) return b == kCarriageReturn || b == kLineFeed;
  return Folded(sent) == Folded(b);
}

}  // namespace

TypingPace PaceForBaud(std::int32_t baud) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  // Keeps a baud of zero or less from reaching the division.
  const std::int64_t rate = std::max<std::int64_t>(baud, 1);
  const nanoseconds byteTime((TComPort::kBitsPerByte * kNanosPerSecond + rate - 1) / rate);
  // Two byte times cover the byte going out and its echo coming back.
  return {2 * byteTime + kCharacterSlack, kLineEndTimeout};
}

Typist::Typist(std::function<void(std::uint8_t)> send) : send_(std::move(send)) {
  awaited_.reserve(kEchoWindow);
}

void Typist::Start(std::string bytes, TypingPace pace, Clock::time_point now) {
  bytes_ = std::move(bytes);
  pace_ = pace;
  next_ = 0;
  timedOut_ = 0;
  awaited_.clear();
  running_ = !bytes_.empty();
  if (running_) SendNext(now);
}

void Typist::SendNext(Clock::time_point now) {
  // Found only after the last byte was echoed or timed out, so typing does not count as finished
  // while that byte is awaited.
  if (next_ == bytes_.size()) {
    running_ = false;
    return;
  }
  const auto b = static_cast<std::uint8_t>(bytes_[next_++]);
  if (awaited_.size() == kEchoWindow) awaited_.erase(0, 1);
  awaited_ += static_cast<char>(b);
  // The byte is awaited and its deadline set before send_ runs, so its echo cannot come too early
  // to be matched.
  deadline_ = now + (b == kCarriageReturn ? pace_.lineEnd : pace_.character);
  send_(b);
}

void Typist::Echo(std::string_view received, Clock::time_point now) {
  if (!running_) return;
  for (const char c : received) {
    const auto b = static_cast<std::uint8_t>(c);
    const auto it = std::find_if(awaited_.begin(), awaited_.end(), [b](char sent) {
      return Echoes(static_cast<std::uint8_t>(sent), b);
    });
    // Other output of the target, which is passed over.
    if (it == awaited_.end()) continue;
    // Echoes come back in order: bytes before this one that never came back are given up.
    awaited_.erase(awaited_.begin(), it + 1);
    // With A, B and C awaited, an echo of B removes A and B, and C is still waited for. After a
    // send the rest of received is dropped, as it came before the new byte went out.
    if (awaited_.empty()) {
      SendNext(now);
      return;
    }
  }
}

void Typist::Tick(Clock::time_point now) {
  if (!running_ || now < deadline_) return;
  ++timedOut_;
  // The late byte stays in awaited_, so its echo is still recognised if it comes after the next
  // byte was sent.
  SendNext(now);
}

void Typist::Cancel() {
  running_ = false;
  awaited_.clear();
}

std::optional<Typist::Clock::time_point> Typist::Deadline() const {
  if (!running_) return std::nullopt;
  return deadline_;
}

EchoChannel::EchoChannel(std::function<void()> wake) : wake_(std::move(wake)) {
  bytes_.reserve(kCapacity);
}

void EchoChannel::Open() {
  const std::lock_guard lock(mutex_);
  // A chunk that was being stored while Close ran may have left bytes here.
  bytes_.clear();
  wakePending_ = false;
  open_ = true;
}

void EchoChannel::Close() {
  open_ = false;
  const std::lock_guard lock(mutex_);
  bytes_.clear();
}

std::size_t EchoChannel::OnReceived(std::span<const std::uint8_t> chunk) {
  if (!open_ || chunk.empty()) return 0;
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    // Bytes beyond kCapacity are dropped, so the append stays within the reserved memory.
    const std::size_t room = kCapacity - bytes_.size();
    const auto taken = chunk.first(std::min(room, chunk.size()));
    bytes_.append(taken.begin(), taken.end());
    // Only the first chunk after a Take or Open wakes; later ones just add to the buffer.
    wake = !wakePending_;
    wakePending_ = true;
  }
  // Called without the lock, so that wake_ may itself call Take.
  if (wake) wake_();
  return 0;
}

std::string EchoChannel::Take() {
  const std::lock_guard lock(mutex_);
  // Copied and not moved, so that bytes_ keeps its reserved memory for the receive thread.
  std::string taken = bytes_;
  bytes_.clear();
  wakePending_ = false;
  return taken;
}

}  // namespace marlin
