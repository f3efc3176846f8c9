#include "app/SessionView.h"

#include <QApplication>

namespace marlin {

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SessionView::SessionView(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
  paceTimer_.setSingleShot(true);
  // Typing follows the line's pace, not the display tick's.
  paceTimer_.setTimerType(Qt::PreciseTimer);
  connect(&paceTimer_, &QTimer::timeout, this, &SessionView::Pace);
  // Whoever writes the status line, the setup bar shows it too. A tooltip explains the text
  // it came with, and no other text of the status line.
  connect(&parts_.status, &QLineEdit::textChanged, this, [this](const QString& text) {
    parts_.setupStatus.setText(text);
    SetReason(QString());
  });
}

void SessionView::Status(std::string_view text, std::string_view reason) {
  parts_.status.setText(FromUtf8(text));
  SetReason(FromUtf8(reason));
}

void SessionView::SetReason(const QString& reason) {
  parts_.status.SetReason(reason);
  parts_.setupStatus.SetReason(reason);
}

void SessionView::ViewBack(std::optional<std::string_view> text) {
  if (text) {
    if (!underView_) underView_ = Shown{parts_.status.text(), parts_.status.toolTip()};
    parts_.status.setText(FromUtf8(*text));
    return;
  }
  if (!underView_) return;
  parts_.status.setText(underView_->text);
  SetReason(underView_->reason);
  underView_.reset();
}

void SessionView::Alert(std::string_view text) {
  parts_.alert(FromUtf8(text));
}

bool SessionView::Confirm(std::string_view question) {
  return parts_.confirm(FromUtf8(question));
}

void SessionView::LoggingStopped(std::string_view /*why*/) {
  parts_.logBox.setChecked(false);
}

void SessionView::PaceAt(Clock::time_point when) {
  // Rounded up: a timer that fires before the deadline would only be started again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  paceTimer_.start(std::max(ms, std::chrono::milliseconds::zero()));
}

void SessionView::Bell() {
  QMetaObject::invokeMethod(
      this, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

void SessionView::Wake() {
  QMetaObject::invokeMethod(this, &SessionView::Pace, Qt::QueuedConnection);
}

void SessionView::LineNews() {
  QMetaObject::invokeMethod(
      this, [this] { session_->TakeLineNews(); }, Qt::QueuedConnection);
}

// Until the frame is drawn, further changes go into it: the window wakes once a frame, not
// once a chunk.
void SessionView::ScreenChanged() {
  if (screenWake_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this, [this] { parts_.screenChanged(); }, Qt::QueuedConnection);
}

void SessionView::FrameDrawing() {
  screenWake_ = false;
}

void SessionView::Pace() {
  session_->Pace(Clock::now());
}

}  // namespace marlin
