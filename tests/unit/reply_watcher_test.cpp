// The receiver's answers as the reply watcher finds them in the received stream, however
// the stream is cut into chunks, and handed on in order.

#include "transfer/ReplyWatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace marlin {
namespace {

std::size_t Feed(ReplyWatcher& watcher, std::string_view bytes) {
  return watcher.OnReceived({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<Reply> TakeAll(ReplyWatcher& watcher) {
  std::vector<Reply> replies;
  while (std::optional<Reply> reply = watcher.Take()) replies.push_back(std::move(*reply));
  return replies;
}

struct MarkerCase {
  const char* what;
  std::string stream;
  std::optional<ReplyKind> kind;  // of the one reply expected; none for no reply
};

TEST(ReplyWatcher, CarriageReturnEndsALineAndItsStrongestMarkerWins) {
  const MarkerCase cases[] = {
      {"next", "Block 1 ok ..Q\r\n", ReplyKind::kNext},
      {"error", "ERR: Pruefsumme\r\n", ReplyKind::kError},
      {"end", "Ende des Empfangs\r\n", ReplyKind::kEnd},
      {"next beats error", "ERR: ..Q\r", ReplyKind::kNext},
      {"end beats all", "..Q ERR: Ende des\r", ReplyKind::kEnd},
      {"no marker", "hello\r\n", std::nullopt},
      {"a line feed neither ends nor enters a line", "..\nQ\r", ReplyKind::kNext},
      {"control bytes stay out", ".\a.Q\r", ReplyKind::kNext},
      {"NULs stay out", std::string(".\0.Q\r", 5), ReplyKind::kNext},
      {"only a carriage return ends a line", "..Q", std::nullopt},
      {"a marker past the first 120 bytes is not seen", std::string(118, 'x') + "..Q\r",
       std::nullopt},
      {"a marker ending at byte 120 is seen", std::string(117, 'x') + "..Q\r", ReplyKind::kNext},
      {"high bytes count as printable", std::string(117, '\xe4') + "..Q\r", ReplyKind::kNext},
  };
  for (const auto& c : cases) {
    // Every cut of the stream into two chunks gives the same replies.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
      ReplyWatcher watcher;
      EXPECT_EQ(Feed(watcher, std::string_view(c.stream).substr(0, cut)), 0u);
      EXPECT_EQ(Feed(watcher, std::string_view(c.stream).substr(cut)), 0u);
      const std::vector<Reply> replies = TakeAll(watcher);
      ASSERT_EQ(replies.size(), c.kind ? 1u : 0u);
      if (!c.kind) continue;
      EXPECT_EQ(replies[0].kind, *c.kind);
      // The line as collected: its bytes of 0x20 and above, up to 120.
      std::string collected;
      for (const char ch : c.stream.substr(0, c.stream.find('\r'))) {
        if (static_cast<unsigned char>(ch) >= 0x20 && collected.size() < kReplyLineMax) {
          collected += ch;
        }
      }
      EXPECT_EQ(replies[0].line, collected);
    }
  }
}

// Two answers to one block and the report of the end, in one chunk: none overwrites another.
TEST(ReplyWatcher, RepliesQueueInArrivalOrder) {
  ReplyWatcher watcher;
  Feed(watcher, "Block 3 ok ..Q\r\nEnde des Empfangs: T.BIN\r\nBlock 3 ok ..Q\r\n");
  const std::vector<Reply> replies = TakeAll(watcher);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].kind, ReplyKind::kNext);
  EXPECT_EQ(replies[1].kind, ReplyKind::kEnd);
  EXPECT_EQ(replies[1].line, "Ende des Empfangs: T.BIN");
  EXPECT_EQ(replies[2].kind, ReplyKind::kNext);
}

TEST(ReplyWatcher, AFullQueueDropsTheOldestAndClearDropsAll) {
  ReplyWatcher watcher;
  for (std::size_t i = 0; i < ReplyWatcher::kQueueDepth; ++i) Feed(watcher, "..Q\r");
  Feed(watcher, "Ende des Empfangs\r");
  std::vector<Reply> replies = TakeAll(watcher);
  ASSERT_EQ(replies.size(), ReplyWatcher::kQueueDepth);
  EXPECT_EQ(replies.back().kind, ReplyKind::kEnd);

  Feed(watcher, "..Q\rERR: x\r");
  watcher.Clear();
  EXPECT_TRUE(TakeAll(watcher).empty());
  Feed(watcher, "..Q");  // a line in progress is not cleared: its end is still to come
  watcher.Clear();
  Feed(watcher, "\r");
  EXPECT_EQ(TakeAll(watcher).size(), 1u);
}

}  // namespace
}  // namespace marlin
