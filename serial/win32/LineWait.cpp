#include "serial/LineWait.h"

#include <windows.h>

#include <array>
#include <system_error>

namespace marlin {

namespace {

// The wake, the read, the write and the line's events.
constexpr std::size_t kMostHandles = 4;

HANDLE AsHandle(LineWaitSet::Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Whether `handle` is signalled now. An auto-reset event (the wake, a socket's) is taken by
// the look, which is what a wait that reports it wants.
bool Signalled(HANDLE handle) {
  return ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

}  // namespace

LineWait::LineWait() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (event_ == nullptr) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateEvent");
  }
}

LineWait::~LineWait() {
  ::CloseHandle(event_);
}

void LineWait::Wake() {
  ::SetEvent(event_);
}

// One WaitForMultipleObjects on the wake and the line's events. It says which of them ended
// it, and every other one that is signalled as well, as poll does; a handle may appear only
// once in the wait, so a read and write that share one are one entry.
LineWait::Ready LineWait::Wait(const LineWaitSet& on,
                               std::optional<std::chrono::milliseconds> timeout) {
  std::array<HANDLE, kMostHandles> handles{};
  DWORD count = 0;
  handles[count++] = static_cast<HANDLE>(event_);
  const auto add = [&handles, &count](LineWaitSet::Handle handle) {
    if (handle == LineWaitSet::kNone) return;
    for (DWORD i = 0; i < count; ++i) {
      if (handles[i] == AsHandle(handle)) return;
    }
    handles[count++] = AsHandle(handle);
  };
  add(on.read);
  add(on.write);
  add(on.events);
  Ready ready;
  ready.writable = on.writeNow;
  const DWORD ms = on.writeNow ? 0 : timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  const DWORD ended = ::WaitForMultipleObjects(count, handles.data(), FALSE, ms);
  if (ended >= WAIT_OBJECT_0 + count) return ready;
  const auto readyNow = [&](LineWaitSet::Handle handle) {
    if (handle == LineWaitSet::kNone) return false;
    return handles[ended - WAIT_OBJECT_0] == AsHandle(handle) || Signalled(AsHandle(handle));
  };
  if (ended != WAIT_OBJECT_0) static_cast<void>(Signalled(static_cast<HANDLE>(event_)));
  const bool readDone = readyNow(on.read);
  ready.readable = readDone;
  ready.writable = ready.writable || (on.write == on.read ? readDone : readyNow(on.write));
  ready.lineEvent = readyNow(on.events);
  return ready;
}

}  // namespace marlin
