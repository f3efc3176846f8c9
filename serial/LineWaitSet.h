#pragma once

#include <cstdint>

namespace marlin {

// What the line's thread sleeps on for one open line, in the form the platform waits on:
// descriptors on POSIX, event handles on Windows. A device hands it out; the thread leaves
// out what it does not want woken for now, and LineWait waits on the rest.
struct LineWaitSet {
  using Handle = std::intptr_t;
  static constexpr Handle kNone = -1;

  // Ready when the line has more for Read, hangs up or fails. Bytes the device already
  // holds (QueuedInput) are not shown by it: take them before waiting on it.
  Handle read = kNone;
  // Ready when the line takes bytes again; may be the same as read.
  Handle write = kNone;
  // Where no handle shows room (Windows): the line takes bytes now, so a wait while bytes
  // wait to go out ends at once.
  bool writeNow = false;
  // Ready when the input lines changed, a break came or the line counted an error, where
  // the device hears of that through a handle of its own (Windows); QueuedInput takes the
  // news. A POSIX device tells of them from its own thread instead.
  Handle events = kNone;
};

}  // namespace marlin
