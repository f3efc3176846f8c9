/*
 * Types a text into the line byte by byte and words the status texts about it. Start opens the
 * echo channel before the typist begins, and each Pace then hands over the echoes gathered and
 * lets the typist send what is due. The run ends when the typist finishes or when Cancel or
 * Abandon stops it; a refused byte, noted in the typist's send callback, makes Pace do nothing
 * more.
 */
#include "session/Typing.h"

#include <utility>

namespace marlin {

namespace {

std::string Count(std::size_t n) {
  return std::to_string(n);
}

std::string Skipped(std::size_t skipped) {
  return skipped == 0 ? std::string() : ", " + Count(skipped) + " übersprungen";
}

}  // namespace

Typing::Typing(Hooks hooks)
    : hooks_(std::move(hooks)),
      typist_([this](std::uint8_t b) {
        const char byte = static_cast<char>(b);
        if (!hooks_.send(std::string_view(&byte, 1))) lineRefused_ = true;
      }),
      echo_([this] { hooks_.wake(); }) {}

void Typing::Start(std::string bytes, std::size_t skipped, TypingPace pace, Clock::time_point now) {
  skipped_ = skipped;
  keysDropped_ = false;
  lineRefused_ = false;
  shownSent_ = 0;
  if (bytes.empty()) {
    hooks_.status("Nichts zu tippen" + Skipped(skipped));
    return;
  }
  echo_.Open();
  typist_.Start(std::move(bytes), pace, now);
  Pace(now);
}

void Typing::Pace(Clock::time_point now) {
  if (!typist_.Running() || lineRefused_) return;
  typist_.Echo(echo_.Take(), now);
  typist_.Tick(now);
  // Tick may have set lineRefused_ through the callback; leaving here keeps a refusal at the last
  // byte from being reported as "Getippt".
  if (lineRefused_) return;
  if (!typist_.Running()) {
    echo_.Close();
    hooks_.status("Getippt: " + Count(typist_.Total()) + " Zeichen" + Skipped(skipped_));
    return;
  }
  if (typist_.Sent() != shownSent_) ShowProgress();
}

void Typing::Cancel() {
  if (!typist_.Running()) return;
  Stop();
  hooks_.status("Tippen abgebrochen bei " + Count(typist_.Sent()) + " / " + Count(typist_.Total()) +
                " Zeichen");
}

// With 41 bytes counted as sent and the last one refused, the text says 40.
void Typing::Abandon(std::string_view why) {
  if (!typist_.Running()) return;
  Stop();
  // A byte the line refused did not go out.
  const std::size_t sent = typist_.Sent() - (lineRefused_ ? 1 : 0);
  hooks_.status(std::string("Tippen abgebrochen: ").append(why) + ", " + Count(sent) + " von " +
                Count(typist_.Total()) + " Zeichen");
}

// Callers read Sent() and Total() afterwards, so the typist's Cancel must keep both counts.
void Typing::Stop() {
  typist_.Cancel();
  echo_.Close();
}

void Typing::KeyDropped() {
  keysDropped_ = true;
  ShowProgress();
}

void Typing::ShowProgress() {
  shownSent_ = typist_.Sent();
  hooks_.status("Tippe: " + Count(typist_.Sent()) + " / " + Count(typist_.Total()) + " Zeichen" +
                Skipped(skipped_) + (keysDropped_ ? ", Tasten verworfen" : ""));
}

}  // namespace marlin
