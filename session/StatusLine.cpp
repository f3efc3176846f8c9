#include "session/StatusLine.h"

#include "session/SessionEvents.h"

namespace marlin {

void StatusLine::BeginAction() {
  if (actionDepth_++ > 0) return;
  answered_ = false;
  heldUntil_.reset();
  waiting_.reset();
}

void StatusLine::EndAction(bool startedWork, Clock::time_point now) {
  if (--actionDepth_ > 0) return;
  if (answered_ && !startedWork) heldUntil_ = now + kAnswerHold;
}

void StatusLine::Show(std::string_view text, std::string_view reason, Clock::time_point now) {
  if (actionDepth_ > 0) {
    answered_ = true;
    Put(text, reason, true);
    return;
  }
  if (HoldingAt(now)) {
    waiting_ = Text{std::string(text), std::string(reason)};
    return;
  }
  heldUntil_.reset();
  Put(text, reason, false);
}

void StatusLine::ShowAfterAnswer(std::string_view text, std::string_view reason,
                                 Clock::time_point now) {
  if (actionDepth_ > 0 && answered_) {
    waiting_ = Text{std::string(text), std::string(reason)};
    return;
  }
  Show(text, reason, now);
}

void StatusLine::Tick(Clock::time_point now) {
  if (!heldUntil_ || now < *heldUntil_) return;
  heldUntil_.reset();
  if (waiting_) {
    const Text shown = std::move(*waiting_);
    waiting_.reset();
    Put(shown.text, shown.reason, false);
  }
  // The answer was read; the view's text comes back over it.
  if (back_) events_.ViewBack(*back_);
}

void StatusLine::ShowViewBack(std::optional<std::string> text, Clock::time_point now) {
  if (text == back_) return;
  back_ = std::move(text);
  if (back_) {
    if (!HoldingAt(now)) events_.ViewBack(*back_);
    return;
  }
  events_.ViewBack(std::nullopt);
  if (!under_) return;
  events_.Status(under_->text, under_->reason);
  under_.reset();
}

void StatusLine::Put(std::string_view text, std::string_view reason, bool answer) {
  if (back_ && !answer) {
    under_ = Text{std::string(text), std::string(reason)};
    return;
  }
  events_.Status(text, reason);
}

}  // namespace marlin
