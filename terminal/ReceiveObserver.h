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
};

}  // namespace marlin
