#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/Interpreter.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

class TComPort;
class ReceiveLog;

inline constexpr std::int32_t kStopRequestValue = 4711;
inline constexpr int kExitStoppedWhileWaiting = 13;
inline constexpr int kExitStoppedAfterByte = 0;
inline constexpr std::size_t kReplyLineMax = 120;

// Values of ReplyState.
inline constexpr char kReplyNone = '\0';
inline constexpr char kReplyWaiting = ' ';
inline constexpr char kReplyError = 'E';
inline constexpr char kReplyNext = 'Q';
inline constexpr char kReplyEnd = 'Z';

// The background thread that polls the port, logs, watches the receiver's replies and
// interprets every received byte into the grid.
class ReceiveWorker : public ByteSource {
 public:
  // `received` sees every byte the loop takes from the line, before it is interpreted.
  ReceiveWorker(ScreenGrid& grid, ReceiveLog& log, std::function<void()> beep = {},
                std::function<void(std::uint8_t)> received = {});
  ~ReceiveWorker() override;
  ReceiveWorker(const ReceiveWorker&) = delete;
  ReceiveWorker& operator=(const ReceiveWorker&) = delete;

  void Start();
  // Waits for the thread to end and returns its exit code (13 or 0).
  int Join();
  bool Running() const { return thread_.joinable(); }

  std::uint8_t ReadByteBlocking() override;
  void WatchReply(std::uint8_t b);

  // Shared words between the main thread and the worker.
  std::atomic<std::int32_t> StopRequest{0};
  std::atomic<TComPort*> ReceivePort{nullptr};
  std::atomic<bool> LoggingOn{false};
  std::atomic<char> ReplyState{kReplyNone};
  // While typing waits for echoes, an idle worker looks at the line every millisecond, so an
  // echo reaches the typist at the line's pace rather than up to 10 ms late.
  std::atomic<bool> QuickPoll{false};

  // Only the worker touches the reply line once it runs.
  const std::string& ReplyLine() const { return replyLine_; }
  // The last line in which WatchReply found a marker, for the main thread to show.
  std::string LastReplyLine() const;

 private:
  struct Stopped {
    int exitCode;
  };
  void Run();
  void Loop();
  // 10 ms, or 1 ms while QuickPoll is set.
  void IdleSleep();

  ScreenGrid& grid_;
  ReceiveLog& log_;
  Interpreter interpreter_;
  std::function<void(std::uint8_t)> received_;
  std::string replyLine_;
  mutable std::mutex lastReplyMutex_;
  std::string lastReplyLine_;
  std::unique_lock<std::mutex> gridLock_;
  std::thread thread_;
  std::atomic<int> exitCode_{-1};
};

}  // namespace marlin
