#include "serial/OutputQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace marlin {
namespace {

using namespace std::chrono_literals;

// A line that takes at most `room` bytes per write, and a clock the test moves.
struct FakeLine {
  std::size_t room = SIZE_MAX;
  std::string written;
  OutputQueue::Clock::time_point now{};

  std::unique_ptr<OutputQueue> MakeQueue() {
    return std::make_unique<OutputQueue>([this] { return now; });
  }
  // What the line's thread does when the line has room: hands it what waits, in pieces.
  void Flush(OutputQueue& queue) {
    std::array<std::uint8_t, 3> piece{};
    for (;;) {
      const OutputQueue::Front front = queue.Peek(piece);
      const std::size_t n = std::min(room, front.size);
      written.append(reinterpret_cast<const char*>(piece.data()), n);
      room -= n;
      queue.Consume(front, n);
      if (n == 0 || n < piece.size()) return;
    }
  }
};

TEST(OutputQueueTest, WritesInOrderAsTheLineTakesBytes) {
  struct Case {
    const char* name;
    std::size_t room;        // what the line takes before the first flush
    std::string afterFirst;  // written after enqueueing "block\r" and then "k"
    std::size_t backlogAfter;
  };
  const Case cases[] = {
      {"line takes all", SIZE_MAX, "block\rk", 0},
      {"line takes part", 3, "blo", 4},
      {"line takes nothing", 0, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLine line;
    line.room = c.room;
    const auto owned = line.MakeQueue();
    OutputQueue& queue = *owned;
    ASSERT_TRUE(queue.Enqueue("block\r"));
    line.Flush(queue);
    ASSERT_TRUE(queue.Enqueue("k"));
    line.Flush(queue);
    EXPECT_EQ(line.written, c.afterFirst);
    EXPECT_EQ(queue.Backlog(), c.backlogAfter);
    EXPECT_EQ(queue.Room(), OutputQueue::kCapacity - c.backlogAfter);
    line.room = SIZE_MAX;
    line.Flush(queue);
    EXPECT_EQ(line.written, "block\rk");  // the key after the whole line, never inside it
    EXPECT_EQ(queue.Backlog(), 0u);
  }
}

TEST(OutputQueueTest, TakesAllOrNothingUpToItsCapacity) {
  FakeLine line;
  line.room = 0;
  const auto owned = line.MakeQueue();
  OutputQueue& queue = *owned;
  const std::string most(OutputQueue::kCapacity - 1, 'x');
  EXPECT_TRUE(queue.Enqueue(most));
  EXPECT_FALSE(queue.Enqueue("ab"));
  EXPECT_EQ(queue.Backlog(), most.size());
  EXPECT_TRUE(queue.Enqueue("a"));
  EXPECT_EQ(queue.Room(), 0u);
  EXPECT_FALSE(queue.Enqueue("b"));
}

TEST(OutputQueueTest, LineThatTakesNothingStallsAndRecovers) {
  FakeLine line;
  line.room = 0;
  const auto owned = line.MakeQueue();
  OutputQueue& queue = *owned;
  line.now += 1h;  // an idle queue has not stalled, however long it was idle
  ASSERT_TRUE(queue.Enqueue("block"));
  line.Flush(queue);
  line.now += OutputQueue::kStallTime - 1ms;
  EXPECT_FALSE(queue.Stalled());
  EXPECT_TRUE(queue.Enqueue("x"));
  line.now += 1ms;
  line.Flush(queue);
  EXPECT_TRUE(queue.Stalled());
  EXPECT_FALSE(queue.Enqueue("y"));  // a key pressed meanwhile is dropped

  line.room = 1;
  line.Flush(queue);
  EXPECT_FALSE(queue.Stalled());
  EXPECT_EQ(line.written, "b");
  line.room = SIZE_MAX;
  line.Flush(queue);
  EXPECT_EQ(line.written, "blockx");
}

TEST(OutputQueueTest, ClearDropsWhatWaits) {
  FakeLine line;
  line.room = 0;
  const auto owned = line.MakeQueue();
  OutputQueue& queue = *owned;
  ASSERT_TRUE(queue.Enqueue("abc"));
  line.now += OutputQueue::kStallTime;
  ASSERT_TRUE(queue.Stalled());
  queue.Clear();
  EXPECT_FALSE(queue.Stalled());
  EXPECT_EQ(queue.Backlog(), 0u);
  line.room = SIZE_MAX;
  line.Flush(queue);
  EXPECT_EQ(line.written, "");
}

// The line's thread writes what it peeked while the session clears the queue and enqueues
// anew: what the line took belonged to the cleared bytes, and the new ones stay whole.
TEST(OutputQueueTest, ATakeFromBeforeAClearLeavesNewBytesAlone) {
  FakeLine line;
  const auto owned = line.MakeQueue();
  OutputQueue& queue = *owned;
  ASSERT_TRUE(queue.Enqueue("old"));
  std::array<std::uint8_t, 8> piece{};
  const OutputQueue::Front front = queue.Peek(piece);
  queue.Clear();
  ASSERT_TRUE(queue.Enqueue("new"));
  queue.Consume(front, front.size);
  EXPECT_EQ(queue.Backlog(), 3u);
  line.Flush(queue);
  EXPECT_EQ(line.written, "new");
}

}  // namespace
}  // namespace marlin
