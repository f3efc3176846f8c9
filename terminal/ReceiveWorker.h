#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "serial/LineThread.h"
#include "terminal/Interpreter.h"
#include "terminal/ReceiveObserver.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

class ReceiveLog;

// What becomes of received bytes, on the line's thread, a chunk at a time: the chunk goes to
// the log in one write, to the receive observers, and then through the interpreter into the
// grid under one grid lock. Nothing here waits for more bytes: a chunk that ends inside a
// sequence leaves the interpreter where it stands until the next one.
class ReceiveWorker final : public LineReceiver {
 public:
  // Logged bytes reach the system at the latest this long after they arrived while the line
  // stays busy, and at once when it falls silent: a crash loses about one display tick.
  static constexpr std::chrono::milliseconds kLogFlushInterval{50};
  // Bytes an observer holds back (see ReceiveObserver::Ready) go on as they are once the line
  // has brought nothing for this long: a frame's next byte comes sooner at any common rate.
  static constexpr std::chrono::milliseconds kHoldQuiet{50};

  // `beep` runs on the line's thread, at most once per chunk however many bells it held;
  // `screenChanged` once after each chunk that reached the grid.
  ReceiveWorker(ScreenGrid& grid, ReceiveLog& log, std::function<void()> beep = {},
                std::function<void()> screenChanged = {});
  ReceiveWorker(const ReceiveWorker&) = delete;
  ReceiveWorker& operator=(const ReceiveWorker&) = delete;

  // Observers are added before the line starts and see every chunk in the order they were
  // added.
  void AddObserver(ReceiveObserver& observer);

  void Received(std::span<const std::uint8_t> chunk) override;
  void Quiet() override { FlushLog(); }
  std::optional<std::chrono::steady_clock::time_point> HeldUntil() const override;
  void HoldExpired() override { HandOn(true); }

  std::atomic<bool> LoggingOn{false};

 private:
  // Hands on what waits in held_, cut where the observers ask; what they hold back stays at
  // its front unless `release`, or unless it fills held_.
  void HandOn(bool release);
  // At most text_'s size.
  void ReceivedPiece(std::span<const std::uint8_t> chunk);
  // Shows the chunk to the observers; returns where the screen's part of the NUL-free text
  // starts.
  std::size_t Observe(std::span<const std::uint8_t> chunk);
  // The one place received text reaches the grid.
  void Show(std::span<const std::uint8_t> text);
  void Log(std::span<const std::uint8_t> bytes);
  void FlushLog();
  void RingBell();

  ScreenGrid& grid_;
  ReceiveLog& log_;
  std::function<void()> beep_;
  std::function<void()> screenChanged_;
  Interpreter interpreter_;
  std::vector<ReceiveObserver*> observers_;
  // The chunk without its NUL bytes: what the log and the screen get.
  std::array<std::uint8_t, LineThread::kChunkSize> text_{};
  // Received bytes not handed on yet: what an observer holds back, then the next chunk.
  std::array<std::uint8_t, LineThread::kChunkSize> held_{};
  std::size_t heldEnd_ = 0;
  std::chrono::steady_clock::time_point heldHeard_{};  // when bytes last came into held_
  bool bellRung_ = false;
  bool logDirty_ = false;
  std::chrono::steady_clock::time_point logFlushedAt_{};
};

}  // namespace marlin
