#pragma once

#include <chrono>
#include <optional>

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
    bool hungUp = false;  // the descriptor reports a hang-up or an error
  };

  LineWait();
  ~LineWait();
  LineWait(const LineWait&) = delete;
  LineWait& operator=(const LineWait&) = delete;

  // Any thread; a wake before the wait ends the next wait at once.
  void Wake();
  // readFd and writeFd may be the same descriptor; -1 is not watched. Without a time-out it
  // waits for as long as nothing happens. Platforms whose lines have no descriptor to wait on
  // (Windows) see only Wake and the time-out.
  Ready Wait(int readFd, int writeFd, std::optional<std::chrono::milliseconds> timeout);

 private:
#ifdef _WIN32
  void* event_ = nullptr;
#else
  UniqueFd wake_;
#endif
};

}  // namespace marlin
