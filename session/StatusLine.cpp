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
    Put(text, reason);
    return;
  }
  if (heldUntil_ && now < *heldUntil_) {
    waiting_ = Text{std::string(text), std::string(reason)};
    return;
  }
  heldUntil_.reset();
  Put(text, reason);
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
  if (!waiting_) return;
  const Text shown = std::move(*waiting_);
  waiting_.reset();
  Put(shown.text, shown.reason);
}

void StatusLine::Put(std::string_view text, std::string_view reason) {
  events_.Status(text, reason);
}

}  // namespace marlin
