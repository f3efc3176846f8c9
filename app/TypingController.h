#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "transfer/Typist.h"

namespace marlin {

// What typing needs of the window.
struct TypingHooks {
  // To the port, in order; false when the line takes nothing and the bytes were dropped.
  std::function<bool(std::string_view)> send;
  std::function<void(const QString&)> status;  // replaces the status line
  std::function<void(const QString&)> refuse;  // a message box
  std::function<bool()> uploadRunning;
  std::function<std::int32_t()> baud;
  std::function<void(bool)> awaitEchoes;  // true while typing: the line is watched closely
};

// Types pasted text and text files into the target on the main thread, paced by the
// target's echo. The receive thread hands received bytes over through the echo channel,
// which wakes this object with a queued call; time-outs run on a precise timer of their
// own, so the pace follows the line rather than the display tick.
class TypingController : public QObject {
  Q_OBJECT

 public:
  TypingController(TypingHooks hooks, QObject* parent);

  // Types text; while typing, any new paste cancels the running one instead.
  void TypeText(const QString& text);
  // Types a text file; a file that is too large or not text is refused with a message.
  // Throws IoError when it cannot be read.
  void TypeFile(const std::filesystem::path& path);
  // Cancels a running typing and reports it; false when none ran.
  bool CancelRunning();

  bool Running() const { return typist_.Running(); }
  // A key meant for the target was dropped while typing, so that it never lands inside the
  // typed text; the progress says so.
  void KeyDropped();

  // Hears the received stream for the echoes of what it types.
  ReceiveObserver& Echo() { return echo_; }
  const Typist& CurrentTypist() const { return typist_; }

 signals:
  // A typing that ran has ended: done or cancelled.
  void Finished();

 private:
  // Stops typing and reports how far it got, with why appended.
  void Abandon(const QString& why);
  bool MayStart();
  void Start(std::string_view bytes, std::size_t skipped);
  void TakeEcho();
  void TimerTimeout();
  // After every step: the next time-out, the progress, or the end.
  void Update();
  void ShowProgress();

  TypingHooks hooks_;
  Typist typist_;
  EchoChannel echo_;
  QTimer timer_;
  std::size_t skipped_ = 0;
  bool keysDropped_ = false;
  bool lineBlocked_ = false;  // a byte was dropped: typing stops at the next step
  std::size_t shownSent_ = 0;
};

}  // namespace marlin
