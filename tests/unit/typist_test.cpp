#include "transfer/Typist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace marlin {
namespace {

using namespace std::chrono_literals;
using Clock = Typist::Clock;

constexpr TypingPace kPace{10ms, 100ms};

// A script of what happens on the line, one step a character:
//   'e' the echo of the awaited byte comes back at once;
//   'E' it comes back, upper-cased;
//   'l' its time-out runs out, then the echo arrives late;
//   'm' its time-out runs out and no echo ever comes;
//   'n' a line end comes back as LF only;
//   '-' a byte the typist did not send arrives (a prompt, noise), then the echo.
struct Rig {
  Typist typist{[this](std::uint8_t b) { sent += static_cast<char>(b); }};
  std::string sent;
  Clock::time_point now{};

  void Start(const std::string& bytes) { typist.Start(bytes, kPace, now); }
  void Advance(Clock::duration d) {
    now += d;
    typist.Tick(now);
  }
  void Echo(std::string_view received) { typist.Echo(received, now); }
};

TEST(Typist, PacedByEchoOrTimeOut) {
  struct Case {
    const char* name;
    std::string text;
    std::string script;
    Clock::duration took;  // from the start until the last byte is done
    std::size_t timedOut;
  };
  const Case cases[] = {
      {"every echo on time: no waiting", "ab\rc", "eeee", 0ms, 0},
      {"upper-cased echo counts", "ab", "EE", 0ms, 0},
      {"line end echoed as LF", "a\rb", "ene", 0ms, 0},
      {"missing echoes: a character time-out each, a line time-out after CR", "ab\rc", "mmmm",
       10ms + 10ms + 100ms + 10ms, 4},
      {"late echo: the time-out sends, the late echo sends nothing twice", "abc", "lee", 10ms, 1},
      {"other bytes on the line are not echoes", "ab", "--", 0ms, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Start(c.text);
    const Clock::time_point start = rig.now;
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      const char awaited = c.text[i];
      ASSERT_EQ(rig.sent.size(), i + 1) << c.name << ": byte " << i << " sent";
      switch (c.script[i]) {
        case 'e':
          rig.Echo(std::string(1, awaited));
          break;
        case 'E':
          rig.Echo(std::string(1, static_cast<char>(awaited - 'a' + 'A')));
          break;
        case 'n':
          rig.Echo("\n");
          break;
        case '-':
          rig.Echo("#");
          ASSERT_EQ(rig.sent.size(), i + 1) << c.name;
          rig.Echo(std::string(1, awaited));
          break;
        case 'l':
        case 'm': {
          const auto deadline = *rig.typist.Deadline();
          rig.Advance(deadline - rig.now - 1ns);
          ASSERT_EQ(rig.sent.size(), i + 1) << c.name << ": not before the time-out";
          rig.Advance(1ns);
          if (c.script[i] == 'l') rig.Echo(std::string(1, awaited));
          break;
        }
        default:
          FAIL() << "bad script";
      }
    }
    EXPECT_EQ(rig.sent, c.text) << c.name;
    EXPECT_FALSE(rig.typist.Running()) << c.name;
    EXPECT_EQ(rig.now - start, c.took) << c.name;
    EXPECT_EQ(rig.typist.TimedOut(), c.timedOut) << c.name;
    EXPECT_EQ(rig.typist.Sent(), c.text.size()) << c.name;
  }
}

TEST(Typist, BytesOfOneBatchDoNotEchoTheByteTheBatchReleased) {
  Rig rig;
  rig.Start("aba");
  rig.Echo("ab");  // the b came before the typist sent its b: a prompt, not an echo
  EXPECT_EQ(rig.sent, "ab");
  rig.Echo("b");
  EXPECT_EQ(rig.sent, "aba");
}

TEST(Typist, CancelStopsTyping) {
  Rig rig;
  rig.Start("abc");
  rig.typist.Cancel();
  rig.Echo("a");
  rig.Advance(1s);
  EXPECT_EQ(rig.sent, "a");
  EXPECT_FALSE(rig.typist.Running());
  EXPECT_FALSE(rig.typist.Deadline());
}

TEST(Typist, NothingToType) {
  Rig rig;
  rig.Start("");
  EXPECT_FALSE(rig.typist.Running());
  EXPECT_EQ(rig.sent, "");
}

TEST(TypingPace, OneRoundTripOnTheLineAndALongerWaitAtLineEnds) {
  // 11 bits a byte: 1.146 ms at 9600 Bd, twice that for the round trip, plus the slack.
  const TypingPace at9600 = PaceForBaud(9600);
  EXPECT_GT(at9600.character, 4ms);
  EXPECT_LT(at9600.character, 5ms);
  EXPECT_GT(PaceForBaud(2400).character, at9600.character);
  EXPECT_GT(at9600.lineEnd, 10 * at9600.character);
}

TEST(EchoChannel, WakesOncePerBatchAndOnlyWhileOpen) {
  std::atomic<int> wakes{0};
  EchoChannel channel([&] { ++wakes; });
  const auto receive = [&channel](std::string_view bytes) {
    return channel.OnReceived({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  receive("a");
  EXPECT_EQ(wakes, 0);
  channel.Open();
  std::thread worker([&] {
    // It only watches: the stream goes on to the screen whole.
    EXPECT_EQ(receive("hel"), 0u);
    receive("lo");
  });
  worker.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(channel.Take(), "hello");
  receive("!");
  EXPECT_EQ(wakes, 2);
  channel.Close();
  EXPECT_EQ(channel.Take(), "");
}

}  // namespace
}  // namespace marlin
