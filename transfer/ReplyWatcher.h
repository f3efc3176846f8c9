#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "terminal/ReceiveObserver.h"

namespace marlin {

inline constexpr std::size_t kReplyLineMax = 120;

// What a receiver's answer line says, by the marker it holds.
enum class ReplyKind : std::uint8_t {
  kError,  // "ERR:": the receiver gave up the file
  kNext,   // "..Q": it took the block and asks for the next
  kEnd,    // "Ende des": it ended the file
};

struct Reply {
  ReplyKind kind;
  std::string line;  // as collected: its bytes of 0x20 and above, at most kReplyLineMax
};

// Watches the received stream for the receiver's answers during an upload. A line ends at
// CR; its bytes of 0x20 and above are collected up to kReplyLineMax, and a line that holds a
// marker becomes a Reply. Of several markers in one line the one lowest in ReplyKind's list
// wins. Replies queue in arrival order for the main thread, which takes them one by one:
// none overwrites another.
class ReplyWatcher final : public ReceiveObserver {
 public:
  // More answers than a receiver gives between two display ticks; beyond it the oldest is
  // dropped, since the newest tells best where the receiver stands.
  static constexpr std::size_t kQueueDepth = 32;

  ReplyWatcher();

  // On the receive thread; takes nothing from the stream.
  std::size_t OnReceived(std::span<const std::uint8_t> chunk) override;

  // On the main thread.
  std::optional<Reply> Take();
  // Drops the replies that wait: what came before a new command line is not its answer.
  void Clear();

  // Only the receive thread touches the line being collected.
  std::string_view PartialLine() const { return {line_.data(), lineLength_}; }

 private:
  void EndLine();

  struct Slot {
    ReplyKind kind;
    std::array<char, kReplyLineMax> text;
    std::size_t length;
  };

  std::array<char, kReplyLineMax> line_{};
  std::size_t lineLength_ = 0;
  std::mutex mutex_;
  // A ring of fixed slots, so the receive thread allocates nothing.
  std::array<Slot, kQueueDepth> queue_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace marlin
