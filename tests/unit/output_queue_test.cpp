#include "serial/OutputQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace marlin {
namespace {

using namespace std::chrono_literals;

// A line that takes at most `room` bytes per write, and a clock the test moves.
struct FakeLine {
  std::size_t room = SIZE_MAX;
  std::string written;
  OutputQueue::Clock::time_point now{};

  OutputQueue MakeQueue() {
    return OutputQueue(
        [this](std::span<const std::uint8_t> bytes) {
          const std::size_t n = std::min(room, bytes.size());
          written.append(reinterpret_cast<const char*>(bytes.data()), n);
          room -= n;
          return n;
        },
        [this] { return now; });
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
    OutputQueue queue = line.MakeQueue();
    ASSERT_TRUE(queue.Enqueue("block\r"));
    queue.Flush();
    ASSERT_TRUE(queue.Enqueue("k"));
    queue.Flush();
    EXPECT_EQ(line.written, c.afterFirst);
    EXPECT_EQ(queue.Backlog(), c.backlogAfter);
    EXPECT_EQ(queue.Room(), OutputQueue::kCapacity - c.backlogAfter);
    line.room = SIZE_MAX;
    queue.Flush();
    EXPECT_EQ(line.written, "block\rk");  // the key after the whole line, never inside it
    EXPECT_EQ(queue.Backlog(), 0u);
  }
}

TEST(OutputQueueTest, TakesAllOrNothingUpToItsCapacity) {
  FakeLine line;
  line.room = 0;
  OutputQueue queue = line.MakeQueue();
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
  OutputQueue queue = line.MakeQueue();
  line.now += 1h;  // an idle queue has not stalled, however long it was idle
  ASSERT_TRUE(queue.Enqueue("block"));
  queue.Flush();
  line.now += OutputQueue::kStallTime - 1ms;
  EXPECT_FALSE(queue.Stalled());
  EXPECT_TRUE(queue.Enqueue("x"));
  line.now += 1ms;
  queue.Flush();
  EXPECT_TRUE(queue.Stalled());
  EXPECT_FALSE(queue.Enqueue("y"));  // a key pressed meanwhile is dropped

  line.room = 1;
  queue.Flush();
  EXPECT_FALSE(queue.Stalled());
  EXPECT_EQ(line.written, "b");
  line.room = SIZE_MAX;
  queue.Flush();
  EXPECT_EQ(line.written, "blockx");
}

TEST(OutputQueueTest, ClearDropsWhatWaits) {
  FakeLine line;
  line.room = 0;
  OutputQueue queue = line.MakeQueue();
  ASSERT_TRUE(queue.Enqueue("abc"));
  line.now += OutputQueue::kStallTime;
  ASSERT_TRUE(queue.Stalled());
  queue.Clear();
  EXPECT_FALSE(queue.Stalled());
  EXPECT_EQ(queue.Backlog(), 0u);
  line.room = SIZE_MAX;
  queue.Flush();
  EXPECT_EQ(line.written, "");
}

}  // namespace
}  // namespace marlin
