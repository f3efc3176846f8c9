// The display draws when the screen changed, and only then: the frame pacer's timing with a
// clock the test sets, and the real window on a pseudo-terminal that stays silent or brings
// a byte.

#include <QCheckBox>
#include <QTest>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "app/FramePacer.h"
#include "app/SessionView.h"
#include "terminal/Replay.h"
#include "tests/gui/GuiSupport.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

using Clock = FramePacer::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1h;
constexpr int kSilentMs = 5000;
constexpr int kSettleMs = 10000;
constexpr int kArrivalMs = 10000;
// Long enough for a second frame to come if a byte drew two.
constexpr int kAfterFrameMs = 300;

// A window on the data directory; with a line, that line is its COM 1.
class Window {
 public:
  explicit Window(PseudoTerminal* line) {
    if (line != nullptr) dir_.LinkPort(1, line->DevicePath());
    under_.emplace(dir_.Path());
    Form().show();
  }
  TAppForm& Form() { return *under_->form; }
  std::string Screen() {
    return Form().Grid().With([](const ScreenGrid& grid) { return FormatScreen(grid); });
  }

 private:
  TempDataDir dir_;
  std::optional<FormUnderTest> under_;
};

struct Counts {
  int frames;
  int displayTicks;
  int packageTicks;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts CountsOf(TAppForm& form) {
  return {form.FramesDrawn(), form.DisplayTicks(), form.PackageTicks()};
}

// Every timer that fires in the program, whoever owns it, while it is installed.
class TimerCount final : public QObject {
 public:
  TimerCount() { QCoreApplication::instance()->installEventFilter(this); }
  ~TimerCount() override { QCoreApplication::instance()->removeEventFilter(this); }
  int fired = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++fired;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

class FrameWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void changeOnAnIdleDisplayIsDrawnAtOnce();
  void floodGetsOneFramePerInterval();
  void screenWakesAreCoalesced();
  void silentWindowDrawsNothing();
  void byteDrawsOneFrame();
  void paintNotAskedForDrawsNoCell();
};

void FrameWindowTest::changeOnAnIdleDisplayIsDrawnAtOnce() {
  FramePacer pacer;
  QVERIFY(!pacer.FrameDue());
  QCOMPARE(pacer.Changed(kStart), kStart);
  QVERIFY(pacer.FrameDue());
  // A second change before the frame shares it.
  QCOMPARE(pacer.Changed(kStart + 1ms), kStart);
  pacer.Drawn(kStart);
  QVERIFY(!pacer.FrameDue());
  // Right after a frame, the next waits out the interval; long after it, it comes at once.
  QCOMPARE(pacer.Changed(kStart + 3ms), kStart + FramePacer::kFrameInterval);
  pacer.Drawn(kStart + FramePacer::kFrameInterval);
  QCOMPARE(pacer.Changed(kStart + 1s), kStart + 1s);
}

// A change every millisecond for a second, with a frame drawn whenever one is due: frames
// come at most one per interval, and no change waits longer than the latest frame allows.
void FrameWindowTest::floodGetsOneFramePerInterval() {
  FramePacer pacer;
  std::vector<Clock::time_point> frames;
  std::optional<Clock::time_point> due;
  Clock::time_point oldestShown = kStart;
  for (int ms = 0; ms < 1000; ++ms) {
    const Clock::time_point now = kStart + std::chrono::milliseconds(ms);
    if (due && now >= *due) {
      QVERIFY(now - oldestShown <= FramePacer::kLatestFrame);
      pacer.Drawn(now);
      frames.push_back(now);
      due.reset();
    }
    if (!due) oldestShown = now;
    due = pacer.Changed(now);
    QVERIFY(*due - now <= FramePacer::kLatestFrame);
  }
  for (std::size_t i = 1; i < frames.size(); ++i) {
    QVERIFY(frames[i] - frames[i - 1] >= FramePacer::kFrameInterval);
  }
  QVERIFY(frames.size() >= 1000 / FramePacer::kLatestFrame.count());
}

// Changes told from the receive thread, however many, wake the window once until it draws
// its frame; a change after that wakes it again.
void FrameWindowTest::screenWakesAreCoalesced() {
  QWidget window;
  StatusField status(&window);
  StatusField setupStatus(&window);
  QCheckBox logBox(&window);
  int wakes = 0;
  SessionView view({window, status, setupStatus, logBox, {}, {}, {}, {}, [&wakes] { ++wakes; }});
  std::thread receiver([&view] {
    for (int i = 0; i < 1000; ++i) view.ScreenChanged();
  });
  receiver.join();
  QCOMPARE(wakes, 0);
  QCoreApplication::processEvents();
  QCOMPARE(wakes, 1);
  QCoreApplication::processEvents();
  QCOMPARE(wakes, 1);
  view.ScreenChanged();
  QCoreApplication::processEvents();
  QCOMPARE(wakes, 1);
  view.FrameDrawing();
  view.ScreenChanged();
  QCoreApplication::processEvents();
  QCOMPARE(wakes, 2);
}

// Once the opening is done, nothing happens on a silent line: no frame and no timer, whether
// the port is open (its own thread watches it) or not.
void FrameWindowTest::silentWindowDrawsNothing() {
  PseudoTerminal line;
  Window open(&line);
  Window closed(nullptr);
  // The answers to the opening are held for a while; then neither window has work.
  QTRY_VERIFY_WITH_TIMEOUT(open.Form().Session().Line().Opened(), kSettleMs);
  QTRY_VERIFY_WITH_TIMEOUT(!open.Form().Session().NeedsTick(), kSettleMs);
  QTRY_VERIFY_WITH_TIMEOUT(!closed.Form().Session().NeedsTick(), kSettleMs);
  QTest::qWait(kAfterFrameMs);
  const Counts openBefore = CountsOf(open.Form());
  const Counts closedBefore = CountsOf(closed.Form());
  const TimerCount timers;
  QTest::qWait(kSilentMs);
  QCOMPARE(CountsOf(open.Form()), openBefore);
  QCOMPARE(CountsOf(closed.Form()), closedBefore);
  QCOMPARE(timers.fired, 0);
}

void FrameWindowTest::byteDrawsOneFrame() {
  PseudoTerminal line;
  Window window(&line);
  QTest::qWait(kAfterFrameMs);
  const int before = window.Form().FramesDrawn();
  QVERIFY(line.SendFromTarget("A"));
  QTRY_VERIFY_WITH_TIMEOUT(window.Form().FramesDrawn() > before, kArrivalMs);
  QTest::qWait(kAfterFrameMs);
  QCOMPARE(window.Form().FramesDrawn(), before + 1);
  QCOMPARE(window.Screen().substr(0, 2), std::string("A "));
  QCOMPARE(window.Form().DisplayRenderer().Grid().ShownCursor(), (CursorPos{1, 0}));
}

// A paint the frames did not ask for (the window uncovered, a widget over the display that
// changed, the history's scroll bar moving every frame) shows the image as it is.
void FrameWindowTest::paintNotAskedForDrawsNoCell() {
  PseudoTerminal line;
  Window window(&line);
  QVERIFY(line.SendFromTarget("A"));
  QTRY_COMPARE_WITH_TIMEOUT(window.Screen().substr(0, 2), std::string("A "), kArrivalMs);
  QTest::qWait(kAfterFrameMs);
  const Renderer& renderer = window.Form().DisplayRenderer();
  QVERIFY(renderer.CellsDrawn() < ScreenGrid::kColumns);
  const QImage before = renderer.Image().copy();
  window.Form().findChild<QWidget*>("Display")->repaint();
  QVERIFY2(renderer.CellsDrawn() < ScreenGrid::kColumns,
           qPrintable(QString::number(renderer.CellsDrawn())));
  QCOMPARE(renderer.Image(), before);
}

QTEST_MAIN(FrameWindowTest)
#include "frame_window_test.moc"
