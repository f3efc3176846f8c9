#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/Typist.h"

namespace marlin {

// Pasted text and text files typed into the target, paced by its echo, with the status
// texts that report it. The receive thread hands received bytes in through Received; the
// rest runs on the session's thread.
class Typing {
 public:
  using Clock = Typist::Clock;

  struct Hooks {
    // To the line, in order; false when the line took nothing and the byte is lost.
    std::function<bool(std::string_view)> send;
    std::function<void(std::string_view)> status;
    // On the receive thread: an echo arrived, Pace should run soon.
    std::function<void()> wake;
  };

  explicit Typing(Hooks hooks);

  // Starts typing bytes; skipped counts the characters that have no byte.
  void Start(std::string bytes, std::size_t skipped, TypingPace pace, Clock::time_point now);
  // Takes the echoes that arrived and sends what is due.
  void Pace(Clock::time_point now);
  // The user cancelled (Esc, or a second paste).
  void Cancel();
  // Stopped from outside: why goes into the status with how far typing got.
  void Abandon(std::string_view why);
  // A key meant for the target was dropped so that it never lands inside the typed text.
  void KeyDropped();
  // Hands typing the received bytes; the receive worker's observer.
  ReceiveObserver& Echo() { return echo_; }

  bool Running() const { return typist_.Running(); }
  // A byte was not taken by the line: typing must stop, as every transfer does then.
  bool LineRefused() const { return lineRefused_; }
  std::optional<Clock::time_point> Deadline() const { return typist_.Deadline(); }
  const Typist& CurrentTypist() const { return typist_; }

 private:
  void Stop();
  void ShowProgress();

  Hooks hooks_;
  Typist typist_;
  EchoChannel echo_;
  std::size_t skipped_ = 0;
  bool keysDropped_ = false;
  bool lineRefused_ = false;
  std::size_t shownSent_ = 0;
};

}  // namespace marlin
