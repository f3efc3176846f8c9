#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace marlin {

// Sees the received stream a chunk at a time, on the receive worker's thread, after the log
// and before the screen. A watcher (the reply watcher, the typing echo) takes nothing and
// returns 0. A binary transfer takes the stream over while it runs: it returns how many bytes
// from the front of the chunk are its own, and those reach neither a later observer nor the
// screen; the rest (the target's prompt after the transfer, say) goes on as usual.
//
// Chunks come as the line delivered them, NUL bytes included, and may end anywhere: in the
// middle of a reply line or of a binary frame.
class ReceiveObserver {
 public:
  virtual ~ReceiveObserver() = default;
  virtual std::size_t OnReceived(std::span<const std::uint8_t> chunk) = 0;
  // Asked before any observer sees the chunk: how many bytes from its front may be handled
  // now. An observer that looks for a frame inside the screen's text cuts the chunk where
  // one begins, so that the text before it goes on first and the frame then comes at the
  // front of the next piece; 0 holds the bytes back, a frame cut off at their end, until more
  // come or the line has been quiet for a moment, when they go on as they are.
  virtual std::size_t Ready(std::span<const std::uint8_t> chunk) { return chunk.size(); }
};

}  // namespace marlin
