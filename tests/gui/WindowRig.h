#pragma once

// The window on a pseudo-terminal whose far end the test plays as the target: what the tests
// of typing, selecting, uploading and looking back share.

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/gui/GuiSupport.h"
#include "tests/support/Pty.h"

namespace marlin::test {

// How long the target waits for what the window sends, and the window for what it receives.
inline constexpr std::chrono::milliseconds kArrival = std::chrono::seconds(10);
// Display ticks enough for a wrongly sent byte to show up.
inline constexpr int kFewTicks = 6;
// Long enough for a byte already on the line to be read.
inline constexpr std::chrono::milliseconds kPollSlice{20};

// How the target answers each byte typed at it.
enum class Echo {
  kAsSent,
  kLineEndAsCrLf,  // a CR comes back as CR LF, as a target's line editor answers Return
};

// What the window starts with besides its data directory.
struct WindowOnPtyOptions {
  // COM 1 names the pseudo-terminal; a rig that serves the line another way leaves it out.
  bool linkComPort = true;
  // Answer the window's open and save dialogs; without one the window runs the real dialog.
  std::function<std::optional<QString>(QFileDialog&)> openDialog{};
  std::function<std::optional<QString>(QFileDialog&)> saveDialog{};
  // Wraps the local port the window opens, as a board with modem lines does.
  LocalDeviceWrap wrapLocal{};
  // Shown and active, for tests whose keys go to a field that takes the keyboard only in the
  // active window.
  bool active = false;
  // How long each read waits between turns of the event loop while collecting what was sent.
  std::chrono::milliseconds readSlice{2};
  // Unexpected() turns the event loop once more after its ticks, so that what the last tick
  // posted runs before the line is read.
  bool turnAfterTicks = false;
};

// A data directory with a pseudo-terminal and the window on it. A test's rig derives from it,
// writes what the window should find in Dir(), then calls Start.
class WindowOnPty {
 public:
  TAppForm& Form() { return *window_->form; }
  FormUnderTest& Window() { return *window_; }
  const QStringList& Errors() const { return window_->errors; }
  QString Status() { return window_->Status(); }
  QString Tip() { return window_->Tip(); }
  QWidget& Display() { return window_->Display(); }
  QAction& Action(const QString& text) { return window_->Action(text); }
  std::string Screen() { return window_->Screen(); }
  const std::filesystem::path& Dir() const { return dir_.Path(); }
  std::filesystem::path PortsDir() const { return dir_.PortsDir(); }
  PseudoTerminal& Line() { return *line_; }

  // The adapter pulled out; then another at the same link.
  void Unplug() { line_->CloseFarEnd(); }
  void Replug() {
    line_ = std::make_unique<PseudoTerminal>();
    dir_.LinkPort(1, line_->DevicePath());
  }

  // Sends bytes as the target, then parks its cursor on the last row, one cell further each
  // time; once the window shows the cursor there, the receive worker has handled everything
  // before it and what the window does (or does not do) next can be judged.
  void Receive(std::string_view text) {
    constexpr char kAddressOffset = 0x20;
    const int col = ++marks_ % ScreenGrid::kColumns;
    std::string bytes(text);
    bytes += "\x1b=";
    bytes += static_cast<char>(kAddressOffset + ScreenGrid::kRows - 1);
    bytes += static_cast<char>(kAddressOffset + col);
    QVERIFY(line_->SendFromTarget(bytes));
    const ScreenGrid& grid = Form().Grid();
    QTRY_VERIFY_WITH_TIMEOUT(grid.ShownCursor() == (CursorPos{col, ScreenGrid::kRows - 1}),
                             kArrival.count());
  }

  // What the window sent within `within`, up to `count` bytes, with its event loop running
  // so that its timers keep ticking.
  std::string Sent(std::size_t count, std::chrono::milliseconds within = kArrival) {
    std::string got;
    const QDeadlineTimer deadline(within);
    while (got.size() < count && !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      got += line_->ReceiveAtTarget(count - got.size(), options_.readSlice);
    }
    return got;
  }
  // A display tick, as the window's timer runs it.
  void Tick() {
    QCoreApplication::processEvents();
    Form().DisplayTimerTimer();
  }
  // What a few display ticks send, counted rather than timed: whatever they send is on the
  // line when they return.
  std::string Unexpected() {
    for (int i = 0; i < kFewTicks; ++i) Tick();
    if (options_.turnAfterTicks) QCoreApplication::processEvents();
    return line_->ReceiveAtTarget(1, kPollSlice);
  }

  // Plays a target that echoes every byte until the typing has ended and nothing more comes;
  // returns what it got.
  std::string EchoUntilDone(Echo echo = Echo::kAsSent) {
    constexpr std::chrono::milliseconds kTypingLimit = std::chrono::seconds(30);
    constexpr std::chrono::milliseconds kNextByte{50};
    std::string got;
    const QDeadlineTimer deadline(kTypingLimit);
    while (!deadline.hasExpired()) {
      const std::string b = Sent(1, kNextByte);
      if (!b.empty()) {
        got += b;
        const bool lineEnd = echo == Echo::kLineEndAsCrLf && b == "\r";
        if (!line_->SendFromTarget(lineEnd ? "\r\n" : b)) throw std::runtime_error("line full");
      } else if (!Form().Session().CurrentTyping().Running()) {
        break;
      }
    }
    return got;
  }

  // A mouse event on the display at the middle of a cell, at a time of the test's choosing,
  // so that clicks in a row count as double and triple clicks.
  void Mouse(QEvent::Type type, CellPos at, Qt::MouseButton button = Qt::LeftButton) {
    const QRect cell = Form().DisplayRenderer().CellRect(at.col, at.row);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, cell.center(), Display().mapToGlobal(cell.center()),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    event.setTimestamp(time_ += kEventGap);
    QApplication::sendEvent(&Display(), &event);
  }
  void Click(CellPos at, Qt::MouseButton button = Qt::LeftButton) {
    Mouse(QEvent::MouseButtonPress, at, button);
    Mouse(QEvent::MouseButtonRelease, at, button);
  }
  // Clicks in quick succession as widgets get them: the second press comes as a double click.
  void Clicks(CellPos at, int count) {
    for (int i = 1; i <= count; ++i) {
      Mouse(i == 2 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at);
      Mouse(QEvent::MouseButtonRelease, at);
    }
  }
  void Drag(CellPos from, CellPos to) {
    Mouse(QEvent::MouseButtonPress, from);
    Mouse(QEvent::MouseMove, to);
    Mouse(QEvent::MouseButtonRelease, to);
  }
  // Lets the next click count as a first one.
  void Pause() { time_ += kClickPause; }
  void TripleClick(CellPos at) {
    Pause();
    Clicks(at, 3);
  }
  QString Selected() { return Form().DisplaySelection().SelectedText(); }

 protected:
  WindowOnPty() : line_(std::make_unique<PseudoTerminal>()) {}

  void Start(WindowOnPtyOptions options = {}) {
    options_ = std::move(options);
    if (options_.linkComPort) dir_.LinkPort(1, line_->DevicePath());
    window_.emplace(dir_.Path(), nullptr, options_.openDialog, nullptr, ScreenAreas{kLargeScreen},
                    nullptr, options_.saveDialog, options_.wrapLocal);
    if (!options_.active) return;
    Form().show();
    Form().activateWindow();
    if (!QTest::qWaitForWindowActive(&Form())) throw std::runtime_error("window not active");
  }
  // Closes the window before what the rig's own members serve it goes away.
  void Close() { window_.reset(); }

 private:
  // Event times in milliseconds: close enough for a double click, or far apart.
  static constexpr ulong kEventGap = 10;
  static constexpr ulong kClickPause = 10'000;

  TempDataDir dir_;
  std::unique_ptr<PseudoTerminal> line_;
  WindowOnPtyOptions options_;
  std::optional<FormUnderTest> window_;
  int marks_ = 0;
  ulong time_ = 1'000'000;
};

}  // namespace marlin::test
