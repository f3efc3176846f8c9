#include "serial/LineWait.h"

#include <windows.h>

#include <system_error>

namespace marlin {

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

// The Windows line has no descriptor to wait on: its thread looks at it on the time-out.
LineWait::Ready LineWait::Wait(int /*readFd*/, int /*writeFd*/,
                               std::optional<std::chrono::milliseconds> timeout) {
  const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  ::WaitForSingleObject(event_, ms);
  return {};
}

}  // namespace marlin
