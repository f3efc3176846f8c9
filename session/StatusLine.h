#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace marlin {

class SessionEvents;

// The status line as the session writes it. A text that answers what the user just did (a
// refusal, a dropped key) stays readable for kAnswerHold, or until the user acts again;
// progress texts that come meanwhile wait, and the last of them shows when the hold ends.
//
// While the screen's view is back in the history, the line says how far instead; texts that
// come meanwhile are kept underneath, answers still show for their hold, and the last text
// shows again when the view is live.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kAnswerHold{2};

  explicit StatusLine(SessionEvents& events) : events_(events) {}

  // The user acts: a held answer gives way, and what is shown until EndAction answers him.
  void BeginAction();
  // The action is done. Its answer is held unless it started something that reports its
  // own progress from now on.
  void EndAction(bool startedWork, Clock::time_point now);
  // Shows text at once, or once a held answer has been read.
  void Show(std::string_view text, std::string_view reason, Clock::time_point now);
  // Shows text after the answer that the running action has shown, once that was read.
  void ShowAfterAnswer(std::string_view text, std::string_view reason, Clock::time_point now);
  // Shows a text that waited for a hold that has ended by now.
  void Tick(Clock::time_point now);
  // An answer is held: Tick has to show what waits once it has been read.
  bool Holding() const { return heldUntil_.has_value(); }
  // The view's text while it is back in the history; nullopt when it is live.
  void ShowViewBack(std::optional<std::string> text, Clock::time_point now);

 private:
  struct Text {
    std::string text;
    std::string reason;
  };

  void Put(std::string_view text, std::string_view reason, bool answer);
  bool HoldingAt(Clock::time_point now) const { return heldUntil_ && now < *heldUntil_; }

  SessionEvents& events_;
  int actionDepth_ = 0;
  bool answered_ = false;  // the running action has shown a text
  std::optional<Clock::time_point> heldUntil_;
  std::optional<Text> waiting_;
  std::optional<Text> under_;        // the last text that came while the view's was shown
  std::optional<std::string> back_;  // the view's text while it is back
};

}  // namespace marlin
