/*
 * Decides whether a status text shows now, waits until a held one was read, or is kept beneath the
 * view's history text. Show and ShowAfterAnswer sort texts by running action and hold, Put applies
 * the view, and Emit adds the last transfer's result to the reason.
 */
#include "session/StatusLine.h"

#include "session/SessionEvents.h"

namespace marlin {

void StatusLine::BeginAction() {
  if (actionDepth_++ > 0) return;
  answered_ = false;
  heldUntil_.reset();
  waiting_.reset();
  latestWaits_ = false;
}

// Actions nest: when an inner one ends, the depth falls from 2 to 1 and nothing is held yet; only
// the outermost end starts the hold.
void StatusLine::EndAction(bool startedWork, Clock::time_point now) {
  if (--actionDepth_ > 0) return;
  if (answered_ && !startedWork) heldUntil_ = now + kAnswerHold;
}

void StatusLine::Show(std::string_view text, std::string_view reason, Clock::time_point now,
                      Kind kind) {
  Text shown{std::string(text), std::string(reason), false, kind == Kind::kState};
  latest_ = shown;
  latestWaits_ = false;
  if (actionDepth_ > 0) {
    answered_ = true;
    // An answer shows over the view's text; the view's comes back once it was read.
    shown.overView = true;
    Put(shown, now);
    return;
  }
  if (HoldingAt(now)) {
    // Overwrites a text already waiting, so only the newest shows after the hold.
    waiting_ = std::move(shown);
    latestWaits_ = true;
    return;
  }
  heldUntil_.reset();
  Put(shown, now);
}

void StatusLine::ShowAfterAnswer(std::string_view text, std::string_view reason,
                                 Clock::time_point now, Kind kind) {
  if (actionDepth_ > 0 && answered_) {
    waiting_ = Text{std::string(text), std::string(reason), false, kind == Kind::kState};
    latest_ = waiting_;
    latestWaits_ = true;
    return;
  }
  Show(text, reason, now, kind);
}

void StatusLine::Tick(Clock::time_point now) {
  if (!heldUntil_ || now < *heldUntil_) return;
  // Cleared before Put, which may set a new hold that a later reset would lose.
  heldUntil_.reset();
  if (waiting_) {
    const Text shown = std::move(*waiting_);
    waiting_.reset();
    latestWaits_ = false;
    Put(shown, now);
  }
  // What was held was read; the view's text comes back over it.
  if (back_ && !HoldingAt(now)) events_.ViewBack(*back_);
}

void StatusLine::ShowViewBack(std::optional<std::string> text, Clock::time_point now) {
  if (text == back_) return;
  back_ = std::move(text);
  if (back_) {
    // During a hold the view's text is only stored; Tick shows it afterwards.
    if (!HoldingAt(now)) events_.ViewBack(*back_);
    return;
  }
  events_.ViewBack(std::nullopt);
  if (!under_) return;
  Emit(*under_);
  under_.reset();
}

void StatusLine::TransferStarted() {
  result_.reset();
}

void StatusLine::TransferEnded(Clock::time_point now) {
  if (!latest_) return;
  Text result = *latest_;
  result.held = true;
  result.overView = true;
  result_ = result.text;
  latest_ = result;
  // A result still waiting gets its full hold later: if Tick shows it at second 2, it stays until
  // second 4.
  if (latestWaits_) {
    waiting_ = std::move(result);
    return;
  }
  Put(result, now);
}

void StatusLine::Put(const Text& shown, Clock::time_point now) {
  if (back_) {
    under_ = shown;
    if (!shown.overView) return;
  }
  Emit(shown);
  // While the view is back, every text shown over it needs a hold, since its end is what makes
  // Tick restore the view's text.
  if (shown.held || back_) heldUntil_ = now + kAnswerHold;
}

void StatusLine::Emit(const Text& shown) {
  // The result itself is shown without repeating it in its own reason.
  if (!result_ || *result_ == shown.text) {
    events_.Status(shown.text, shown.reason);
    return;
  }
  std::string reason = shown.reason;
  if (!reason.empty()) reason += '\n';
  reason.append(kLastResult).append(*result_);
  events_.Status(shown.text, reason);
}

}  // namespace marlin
