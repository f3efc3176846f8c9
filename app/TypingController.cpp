/*
 * Turns text or a file's contents into bytes and feeds them to the typist, which sends them
 * through the hooks. Echoes and time-outs then drive it: TakeEcho and TimerTimeout each pass their
 * event on and call Update, which arms the next time-out or ends the run. A failed send only sets
 * a flag, which Update turns into a cancellation. Completion and Abandon both stop the timer,
 * close the echo channel and emit Finished.
 */
#include "app/TypingController.h"

#include <chrono>
#include <variant>

#include "transfer/TypedText.h"

namespace marlin {

namespace {

using Clock = Typist::Clock;

QString Count(std::size_t n) {
  return QString::number(static_cast<qulonglong>(n));
}

QString Skipped(std::size_t skipped) {
  return skipped == 0 ? QString() : ", " + Count(skipped) + QStringLiteral(" übersprungen");
}

}  // namespace

TypingController::TypingController(TypingHooks hooks, QObject* parent)
    : QObject(parent),
      hooks_(std::move(hooks)),
      typist_([this](std::uint8_t b) {
        const char byte = static_cast<char>(b);
        if (!hooks_.send(std::string_view(&byte, 1))) lineBlocked_ = true;
      }),
      echo_([this] {
        // Queued, so that TakeEcho runs in this object's thread and not inside the echo channel's
        // callback.
        QMetaObject::invokeMethod(this, &TypingController::TakeEcho, Qt::QueuedConnection);
      }) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TypingController::TimerTimeout);
}

bool TypingController::CancelRunning() {
  if (!typist_.Running()) return false;
  Abandon(QString());
  return true;
}

void TypingController::Abandon(const QString& why) {
  typist_.Cancel();
  timer_.stop();
  echo_.Close();
  hooks_.awaitEchoes(false);
  hooks_.status(QStringLiteral("Tippen abgebrochen bei ") + Count(typist_.Sent()) + " / " +
                Count(typist_.Total()) + " Zeichen" + why);
  emit Finished();
}

bool TypingController::MayStart() {
  // A request made during typing ends here: the old text stops and the new one is not typed.
  if (CancelRunning()) return false;
  if (hooks_.uploadRunning()) {
    hooks_.status(QStringLiteral("Tippen geht nicht, solange eine Datei gesendet wird"));
    return false;
  }
  return true;
}

void TypingController::TypeText(const QString& text) {
  if (!MayStart()) return;
  const TypedText typed = TextToBytes(text.toStdU16String());
  Start(typed.bytes, typed.skipped);
}

void TypingController::TypeFile(const std::filesystem::path& path) {
  // Checked before reading, so a request that only cancels never touches the file.
  if (!MayStart()) return;
  const auto read = ReadTextFile(path);
  if (const auto* refusal = std::get_if<TypingRefusal>(&read)) {
    hooks_.refuse(QString::fromStdString(refusal->reason));
    return;
  }
  const TypedText typed = TextToBytes(std::get<std::u16string>(read));
  Start(typed.bytes, typed.skipped);
}

void TypingController::Start(std::string_view bytes, std::size_t skipped) {
  skipped_ = skipped;
  keysDropped_ = false;
  // Cleared before typist_.Start, so that a send failing from there on still reaches Update.
  lineBlocked_ = false;
  shownSent_ = 0;
  // Returns before the echo channel opens, so an empty text emits no Finished.
  if (bytes.empty()) {
    hooks_.status(QStringLiteral("Nichts zu tippen") + Skipped(skipped));
    return;
  }
  echo_.Open();
  hooks_.awaitEchoes(true);
  typist_.Start(std::string(bytes), PaceForBaud(hooks_.baud()), Clock::now());
  Update();
}

void TypingController::KeyDropped() {
  keysDropped_ = true;
  // Called directly, since Update shows progress only when the sent count has changed.
  ShowProgress();
}

void TypingController::TakeEcho() {
  const std::string received = echo_.Take();
  // A queued call can arrive after the run ended; without this check Update would emit Finished a
  // second time.
  if (!typist_.Running()) return;
  typist_.Echo(received, Clock::now());
  Update();
}

void TypingController::TimerTimeout() {
  typist_.Tick(Clock::now());
  Update();
}

void TypingController::Update() {
  if (lineBlocked_) {
    // The byte the line did not take is lost: what follows would arrive without it.
    Abandon(QStringLiteral(": Leitung blockiert"));
    return;
  }
  if (!typist_.Running()) {
    timer_.stop();
    echo_.Close();
    hooks_.awaitEchoes(false);
    hooks_.status(QStringLiteral("Getippt: ") + Count(typist_.Total()) + " Zeichen" +
                  Skipped(skipped_));
    emit Finished();
    return;
  }
  const auto left = *typist_.Deadline() - Clock::now();
  // Rounded up: a timer that fires before the deadline would only be started again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  // With 2.3 ms left the timer gets 3 ms; a deadline 4 ms past gives 0, so it fires on the next
  // pass of the event loop.
  timer_.start(std::max(ms, std::chrono::milliseconds::zero()));
  if (typist_.Sent() != shownSent_) ShowProgress();
}

void TypingController::ShowProgress() {
  shownSent_ = typist_.Sent();
  hooks_.status(QStringLiteral("Tippe: ") + Count(typist_.Sent()) + " / " + Count(typist_.Total()) +
                " Zeichen" + Skipped(skipped_) +
                (keysDropped_ ? QStringLiteral(", Tasten verworfen") : QString()));
}

}  // namespace marlin
