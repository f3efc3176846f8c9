/*
 * Passes the session's commands to the line's thread and keeps its own copy of the line's status,
 * which otherwise follows the thread only when TakeEvents applies its events. Failed sends from
 * either thread gather in one atomic flag, which TakeRefusal reads and clears.
 */
#include "session/SessionLine.h"

#include <utility>

namespace marlin {

SessionLine::SessionLine(std::unique_ptr<SerialDevice> device,
                         const std::filesystem::path& portsDir,
                         const std::filesystem::path& fallbackPortsDir, LineReceiver& receiver,
                         std::function<void()> news, std::function<Clock::time_point()> clock,
                         LineObserver* observer)
    : thread_(std::move(device), portsDir, fallbackPortsDir, receiver, std::move(news),
              std::move(clock)),
      observer_(observer) {}

void SessionLine::Select(std::int32_t port, std::int32_t baud) {
  port_ = port;
  baud_ = baud;
  status_.port = port;
  status_.baud = baud;
}

void SessionLine::Start() {
  thread_.StopRequest = 0;
  thread_.Start();
  Open();
}

std::uint32_t SessionLine::Open() {
  Clear();
  settled_ = false;
  // The fresh status makes Send refuse until TakeEvents brings the thread's answer.
  status_ = LineStatus{};
  status_.port = port_;
  status_.baud = baud_;
  open_ = thread_.Open(port_, baud_, 0);
  return open_;
}

void SessionLine::Clear() {
  thread_.ClearOutput();
  refused_ = false;
}

void SessionLine::Close() {
  Clear();
  status_.opened = false;
  thread_.Close();
}

int SessionLine::Stop() {
  thread_.RequestStop();
  const int code = thread_.Join();
  status_.opened = false;
  return code;
}

bool SessionLine::Send(std::string_view bytes) {
  if (status_.opened && Queue(bytes)) return true;
  refused_ = true;
  return false;
}

void SessionLine::SendNow(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Asks the thread's own status, because status_ belongs to the session's thread and lags until
  // TakeEvents.
  if (!thread_.Status().opened || !Queue(text)) refused_ = true;
}

bool SessionLine::Queue(std::string_view bytes) {
  // The lock spans both queueing and observing; otherwise two senders could reach the observer in
  // the opposite order to the queue.
  const std::lock_guard lock(sendMutex_);
  if (!thread_.Send(bytes)) return false;
  if (observer_ != nullptr) {
    observer_->OnSent({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  return true;
}

bool SessionLine::TakeRefusal() {
  return refused_.exchange(false);
}

void SessionLine::Look() {
  if (thread_.Backlog() > 0 && thread_.OutputStalled()) refused_ = true;
}

std::vector<LineEvent> SessionLine::TakeEvents() {
  std::vector<LineEvent> events = thread_.TakeEvents();
  for (const LineEvent& event : events) {
    status_ = event.status;
    // If Open last returned 7, a late kOpened numbered 6 still updates status_ but leaves settled_
    // false.
    const bool answer =
        event.kind == LineEventKind::kOpened || event.kind == LineEventKind::kConnecting;
    if (answer && event.open == open_) settled_ = true;
  }
  return events;
}

}  // namespace marlin
