#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "serial/LineThread.h"
#include "serial/SerialDevice.h"
#include "session/LineObserver.h"

namespace marlin {

// The session's side of the line: the commands it gives the line's thread, what it knows of
// the line from the thread's events, and whether the line refused bytes since the session
// last asked. Everything but SendNow and the thread's own calls runs on the session's thread;
// none of it waits for the line.
class SessionLine {
 public:
  using Clock = std::chrono::steady_clock;

  SessionLine(std::unique_ptr<SerialDevice> device, const std::filesystem::path& portsDir,
              const std::filesystem::path& fallbackPortsDir, LineReceiver& receiver,
              std::function<void()> news, std::function<Clock::time_point()> clock,
              LineObserver* observer = nullptr);

  // The port and rate the next Start or Open uses.
  void Select(std::int32_t port, std::int32_t baud);
  std::int32_t SelectedPort() const { return port_; }
  std::int32_t SelectedBaud() const { return baud_; }

  // Starts the line's thread and opens the selected port.
  void Start();
  // Closes what is open and opens the selected port with parity 0; until its event comes the
  // line counts as not open. Returns the number the events of this open carry.
  std::uint32_t Open();
  // Drops what waits to go out and forgets a refusal.
  void Clear();
  // Clear, then lets the line go; the thread tells kReleased.
  void Close();
  // Stops the thread (StopRequest) after what waits has gone out, and returns its exit code.
  int Stop();

  // Queues bytes for an open line; false, and the line counts as refusing, when it is not
  // open or the queue does not take them.
  bool Send(std::string_view bytes);
  // The same from any thread (a file transfer's answer on the line's thread).
  void SendNow(std::span<const std::uint8_t> bytes);
  // Whether the line refused bytes, or stalled, since the last call.
  bool TakeRefusal();
  // Looks at a queue that waits: a line that takes nothing for long counts as refusing.
  void Look();

  // The line controls, for the line's thread (see LineThread).
  void SetOutputLine(OutputLine line, bool on) { thread_.SetOutputLine(line, on); }
  void SendBreak(std::chrono::milliseconds length) { thread_.SendBreak(length); }
  void Pulse(const ResetPulse& pulse) { thread_.Pulse(pulse); }
  void SetOpenLines(OpenLines lines) { thread_.SetOpenLines(lines); }

  // The thread's events since the last call; the status follows them.
  std::vector<LineEvent> TakeEvents();
  const LineStatus& Status() const { return status_; }
  bool Opened() const { return status_.opened; }
  // Whether the line's thread has told how the latest Open came out (or that it connects).
  bool Settled() const { return settled_; }
  std::size_t Backlog() const { return thread_.Backlog(); }
  bool Running() const { return thread_.Running(); }
  const LineThread& Thread() const { return thread_; }

 private:
  // Queues bytes and shows them to the observer, in the queue's order whichever thread sends.
  bool Queue(std::string_view bytes);

  LineThread thread_;
  LineObserver* observer_;
  std::mutex sendMutex_;
  std::int32_t port_ = TComPort::kDefaultPort;
  std::int32_t baud_ = TComPort::kDefaultBaud;
  LineStatus status_;
  bool settled_ = false;
  std::uint32_t open_ = 0;  // the latest Open
  std::atomic<bool> refused_{false};
};

}  // namespace marlin
