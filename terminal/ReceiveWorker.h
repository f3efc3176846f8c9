#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "terminal/Interpreter.h"
#include "terminal/ReceiveObserver.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

class TComPort;
class ReceiveLog;

inline constexpr std::int32_t kStopRequestValue = 4711;
inline constexpr int kExitStoppedWhileWaiting = 13;
inline constexpr int kExitStoppedAfterByte = 0;

// The background thread that polls the port and takes what it holds a chunk at a time: the
// chunk goes to the log in one write, to the receive observers, and then through the
// interpreter into the grid under one grid lock.
class ReceiveWorker : public ByteSource {
 public:
  // The largest chunk taken from the port at once.
  static constexpr std::size_t kChunkSize = 4096;
  // Logged bytes reach the system at the latest this long after they arrived while the line
  // stays busy, and at once when it falls silent: a crash loses about one display tick.
  static constexpr std::chrono::milliseconds kLogFlushInterval{50};
  // An idle worker looks at the port every 10 ms; once the line has been silent this long,
  // and nothing was sent that it may answer, every 50 ms (one display tick), so a silent
  // line costs few wake-ups.
  static constexpr std::chrono::milliseconds kIdlePoll{10};
  static constexpr std::chrono::milliseconds kQuietAfter{1000};
  static constexpr std::chrono::milliseconds kQuietPoll{50};
  // Bytes an observer holds back (see ReceiveObserver::Ready) go on as they are once the line
  // has brought nothing for this long: a frame's next byte comes sooner at any common rate.
  static constexpr std::chrono::milliseconds kHoldQuiet{50};

  // `beep` runs on the worker's thread, at most once per chunk however many bells it held;
  // `changed` too, each time bytes have been fed into the grid and the grid let go.
  explicit ReceiveWorker(ScreenGrid& grid, ReceiveLog& log, std::function<void()> beep = {},
                         std::function<void()> changed = {});
  ~ReceiveWorker() override;
  ReceiveWorker(const ReceiveWorker&) = delete;
  ReceiveWorker& operator=(const ReceiveWorker&) = delete;

  // Observers are added before Start and see every chunk in the order they were added.
  void AddObserver(ReceiveObserver& observer);

  void Start();
  // Waits for the thread to end and returns its exit code (13 or 0).
  int Join();
  bool Running() const { return thread_.joinable(); }

  std::uint8_t ReadByteBlocking() override;

  // Something was sent that the target may answer: an idle worker looks at the line now, and
  // closely again for a while.
  void Nudge();

  // Shared words between the main thread and the worker.
  std::atomic<std::int32_t> StopRequest{0};
  std::atomic<TComPort*> ReceivePort{nullptr};
  std::atomic<bool> LoggingOn{false};
  // While typing waits for echoes, an idle worker looks at the line every millisecond, so an
  // echo reaches the typist at the line's pace rather than up to 10 ms late.
  std::atomic<bool> QuickPoll{false};

 private:
  void Run();
  void Loop();
  // Waits until a chunk with bytes for the screen is in hand; throws StopReading on a stop
  // request. Called without the grid lock.
  void WaitForChunk();
  // Takes one chunk from the port, logs it and shows it to the observers; false when the
  // port had nothing.
  bool TakeChunk();
  // The next piece of the received stream: what the port brought, cut where an observer asks;
  // empty when the port had nothing or the bytes in hand are held back.
  std::span<const std::uint8_t> NextPiece(TComPort& port);
  void Log(std::span<const std::uint8_t> bytes);
  void FlushLog();
  // 1 ms while QuickPoll is set, else kIdlePoll or, on a quiet line, kQuietPoll; a Nudge
  // ends it early.
  void IdleSleep();
  void RingBell();
  // After bytes went into the grid and its lock was let go: the screen changed.
  void TellChanged();

  ScreenGrid& grid_;
  ReceiveLog& log_;
  std::function<void()> beep_;
  std::function<void()> changed_;
  Interpreter interpreter_;
  std::vector<ReceiveObserver*> observers_;
  std::array<std::uint8_t, kChunkSize> raw_{};
  // The chunk without its NUL bytes: what the log and the screen get.
  std::array<std::uint8_t, kChunkSize> text_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  // raw_ from rawPos_ to rawEnd_: received bytes not yet handed on, held or after a cut.
  std::size_t rawPos_ = 0;
  std::size_t rawEnd_ = 0;
  bool held_ = false;
  std::chrono::steady_clock::time_point rawHeard_{};  // when the port last brought bytes
  bool bellRung_ = false;
  bool logDirty_ = false;
  std::chrono::steady_clock::time_point logFlushedAt_{};
  // When the line last brought bytes, or the worker was last nudged.
  std::chrono::steady_clock::time_point lastHeard_{};
  std::mutex nudgeMutex_;
  std::condition_variable nudge_;
  bool nudged_ = false;
  ScreenGrid::WriteLock gridLock_;
  std::thread thread_;
  std::atomic<int> exitCode_{-1};
};

}  // namespace marlin
