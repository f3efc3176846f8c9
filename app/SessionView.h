#pragma once

#include <QCheckBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/StatusField.h"
#include "session/SessionEvents.h"
#include "session/TerminalSession.h"

namespace marlin {

// Where the session's events land in the window: the status line (and its face in the setup
// bar), message boxes, the "LOG" box, the line's news, the timer that paces typing and the
// display's frames. Calls from the line's thread are posted to the window's thread.
class SessionView final : public QObject, public SessionEvents {
  Q_OBJECT

 public:
  struct Parts {
    QWidget& window;
    StatusField& status;
    // The status line as the setup bar shows it: the same text and tooltip.
    StatusField& setupStatus;
    QCheckBox& logBox;
    std::function<void()> focusSink;
    std::function<void(const QString&)> alert;
    std::function<bool(const QString&)> confirm;
    std::function<void(const std::vector<ScannedPort>&)> scanFinished;
    // On the window's thread: the screen changed since it was last told so.
    std::function<void()> screenChanged;
  };

  explicit SessionView(Parts parts, QObject* parent = nullptr);

  // The session the events come from; set once, before it starts.
  void Attach(TerminalSession& session) { session_ = &session; }

  void Status(std::string_view text, std::string_view reason) override;
  void ViewBack(std::optional<std::string_view> text) override;
  void Alert(std::string_view text) override;
  bool Confirm(std::string_view question) override;
  void RepaintNow() override { parts_.window.repaint(); }
  void FocusSink() override { parts_.focusSink(); }
  void LoggingStopped(std::string_view why) override;
  void ScanFinished(const std::vector<ScannedPort>& ports) override { parts_.scanFinished(ports); }
  void PaceAt(Clock::time_point when) override;
  void Bell() override;
  void Wake() override;
  void LineNews() override;
  void ScreenChanged() override;
  // A frame is about to read the grid: what changes from now on asks for the next one.
  void FrameDrawing();
  // Runs when the line's controls or input lines may show otherwise.
  void OnLineControls(std::function<void()> changed) { lineControls_ = std::move(changed); }
  void LineControlsChanged() override {
    if (lineControls_) lineControls_();
  }

 private:
  void Pace();
  // The reason behind the status line's text, on both of its faces.
  void SetReason(const QString& reason);

  Parts parts_;
  TerminalSession* session_ = nullptr;
  QTimer paceTimer_;
  // What the status line showed before it said how far the view is back.
  struct Shown {
    QString text;
    QString reason;
  };
  std::optional<Shown> underView_;
  // A wake for the screen is queued and not yet taken: the receive thread queues no other.
  std::atomic<bool> screenWake_{false};
  std::function<void()> lineControls_;
};

}  // namespace marlin
