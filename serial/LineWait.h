#pragma once

#include <chrono>
#include <optional>

#include "serial/LineWaitSet.h"

#ifndef _WIN32
#include "platform/UniqueFd.h"
#endif

namespace marlin {

// Where the line's thread sleeps: until its line has bytes or hangs up, the line has room for
// bytes that wait to go out, another thread wakes it, or a time-out passes. Nothing else
// wakes it, so a silent line costs no wake-ups at all.
class LineWait {
 public:
  struct Ready {
    bool readable = false;
    bool writable = false;
    bool hungUp = false;     // the descriptor reports a hang-up or an error
    bool lineEvent = false;  // the line's events handle (see LineWaitSet::events)
  };

  LineWait();
  ~LineWait();
  LineWait(const LineWait&) = delete;
  LineWait& operator=(const LineWait&) = delete;

  // Any thread; a wake before the wait ends the next wait at once.
  void Wake();
  // Waits on what `on` names (kNone is not watched) and the wake. Without a time-out it waits
  // for as long as nothing happens.
  Ready Wait(const LineWaitSet& on, std::optional<std::chrono::milliseconds> timeout);

 private:
#ifdef _WIN32
  void* event_ = nullptr;
#else
  UniqueFd wake_;
#endif
};

}  // namespace marlin
