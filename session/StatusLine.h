#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace marlin {

class SessionEvents;

// The status line as the session writes it; nothing else writes the field. A text that
// answers what the user just did (a refusal, a dropped key) stays readable for kAnswerHold,
// or until the user acts again; progress texts that come meanwhile wait, and the last of them
// shows when the hold ends.
//
// The text a transfer ends with is its result: it is held like an answer, whatever comes
// after it, and stays in the reason of every later text until the next transfer starts, so
// that a line that drops right after cannot hide how the transfer ended.
//
// While the screen's view is back in the history, the line says how far instead; progress
// that comes meanwhile is kept underneath, answers, results and a port's changed state show
// over it for their hold, and the last text shows again when the view is live.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kAnswerHold{2};
  // Begins the reason of a text shown after a transfer's result.
  static constexpr std::string_view kLastResult = "Letzte Übertragung: ";

  // What a text is to the user.
  enum class Kind {
    kProgress,  // how far something is: replaced by what comes next
    kState,     // the port's state: not progress, so it shows even while the view is back
  };

  explicit StatusLine(SessionEvents& events) : events_(events) {}

  // The user acts: a held answer gives way, and what is shown until EndAction answers him.
  void BeginAction();
  // The action is done. Its answer is held unless it started something that reports its
  // own progress from now on.
  void EndAction(bool startedWork, Clock::time_point now);
  // Shows text at once, or once a held answer has been read.
  void Show(std::string_view text, std::string_view reason, Clock::time_point now,
            Kind kind = Kind::kProgress);
  // Shows text after the answer that the running action has shown, once that was read.
  void ShowAfterAnswer(std::string_view text, std::string_view reason, Clock::time_point now,
                       Kind kind = Kind::kProgress);
  // Shows a text that waited for a hold that has ended by now.
  void Tick(Clock::time_point now);
  // An answer is held: Tick has to show what waits once it has been read.
  bool Holding() const { return heldUntil_.has_value(); }
  // The view's text while it is back in the history; nullopt when it is live.
  void ShowViewBack(std::optional<std::string> text, Clock::time_point now);

  // A transfer has started: the result of the one before leaves the reasons.
  void TransferStarted();
  // A transfer has ended: the last text shown for it is its result.
  void TransferEnded(Clock::time_point now);

 private:
  struct Text {
    std::string text;
    std::string reason;
    bool held = false;      // stays kAnswerHold once shown
    bool overView = false;  // shows while the view is back
  };

  void Put(const Text& shown, Clock::time_point now);
  void Emit(const Text& shown);
  bool HoldingAt(Clock::time_point now) const { return heldUntil_ && now < *heldUntil_; }

  SessionEvents& events_;
  int actionDepth_ = 0;
  bool answered_ = false;  // the running action has shown a text
  std::optional<Clock::time_point> heldUntil_;
  std::optional<Text> waiting_;
  std::optional<Text> latest_;         // the last text given, wherever it went
  bool latestWaits_ = false;           // and it is the one waiting
  std::optional<Text> under_;          // the last text that came while the view's was shown
  std::optional<std::string> back_;    // the view's text while it is back
  std::optional<std::string> result_;  // the last transfer's result, until the next starts
};

}  // namespace marlin
