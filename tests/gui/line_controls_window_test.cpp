// The line's controls in the real window: the toggles, BREAK and Reset in the screen's menu,
// the lamps of the input lines in the status line, and what assistive technology reads of
// them. The board behind the pseudo-terminal records the controls and plays the input lines.

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "app/LineControls.h"
#include "persistence/ControlFile.h"
#include "tests/gui/WindowRig.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ModemBoard.h"
#include "tests/support/Ser2Net.h"

using namespace marlin;
using namespace marlin::test;

namespace {

// An upper limit for the waits, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 10000;

// The window on COM 1, a pseudo-terminal with the board's modem lines.
class Rig : public WindowOnPty {
 public:
  // The flow control must be on the board before Start, because the window opens the line from
  // there and the tests expect the controls to reflect it.
  explicit Rig(FlowControl flow = FlowControl::kNone) {
    board.flow = flow;
    // The wrapper receives the device of the pseudo-terminal and returns it inside a ModemLine
    // tied to this rig's board. Data still runs over the real line, while the control lines end at
    // the board.
    Start(
        {.wrapLocal = [this](std::unique_ptr<SerialDevice> line) -> std::unique_ptr<SerialDevice> {
          return std::make_unique<ModemLine>(std::move(line), board);
        }});
    // Opening is finished outside this call, so the constructor runs the event loop until it is
    // done. A test that got a closed line would find its controls disabled.
    if (!QTest::qWaitFor([this] { return Form().Session().Line().Opened(); }, kWaitMs)) {
      throw std::runtime_error("COM 1 did not open");
    }
  }
  LineControlsView& Controls() { return Form().Controls(); }

  Board board;
};

// An object without an accessible interface gives an empty text, so the comparison in the test
// fails with both values shown and no null pointer is followed.
QString Described(QObject& object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&object);
  return accessible == nullptr ? QString() : accessible->text(QAccessible::Description);
}

QString Named(QObject& object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&object);
  return accessible == nullptr ? QString() : accessible->text(QAccessible::Name);
}

}  // namespace

class LineControlsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void theMenuCarriesTheControls();
  void togglesShowTheLineAndReachIt();
  void rtsUnderFlowControlIsTheDrivers();
  void lampsFollowTheLineAndTellAssistiveTechnology();
  void rawTcpDisablesTheControlsWithTheReason();
  void settingsAreStoredAndUsed();
};

void LineControlsWindowTest::theMenuCarriesTheControls() {
  Rig rig;
  auto* menu = rig.Form().findChild<QMenu*>("DisplayMenu");
  QVERIFY(menu != nullptr);
  QAction* sub = nullptr;
  for (QAction* action : menu->actions()) {
    // The entry is recognised by the submenu it opens, so a wrong title is reported by the
    // comparison below and not as a missing entry.
    if (action->menu() == &rig.Controls().Menu()) sub = action;
  }
  QVERIFY(sub != nullptr);
  QCOMPARE(sub->text(), QString("Steuerleitungen"));
  QStringList texts;
  for (QAction* action : rig.Controls().Menu().actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  QCOMPARE(texts, QStringList({"DTR", "RTS", "BREAK senden", "Reset",
                               QString::fromUtf8("Reset, BREAK und Öffnen einstellen …")}));
  QVERIFY(rig.Controls().Dtr().isCheckable());
  QVERIFY(rig.Controls().Rts().isCheckable());
}

void LineControlsWindowTest::togglesShowTheLineAndReachIt() {
  Rig rig;
  QAction& dtr = rig.Controls().Dtr();
  QVERIFY(dtr.isEnabled());
  // The board does not say how its driver left DTR.
  QCOMPARE(dtr.toolTip(), QString("DTR (Data Terminal Ready): Zustand unbekannt"));
  // A checkable action has no third state, so an unknown level shows as unchecked and only the
  // tool tip tells it from "aus".
  QVERIFY(!dtr.isChecked());

  // Triggering only asks for the change. The check mark follows once the line has answered, hence
  // the wait in both directions.
  dtr.trigger();
  QVERIFY(QTest::qWaitFor([&] { return dtr.isChecked(); }, kWaitMs));
  QCOMPARE(dtr.toolTip(), QString("DTR (Data Terminal Ready): an"));
  QCOMPARE(rig.Status(), QString("DTR an"));
  dtr.trigger();
  QVERIFY(QTest::qWaitFor([&] { return !dtr.isChecked(); }, kWaitMs));
  QCOMPARE(rig.Status(), QString("DTR aus"));

  // The order of the waits matters. Reset is first seen disabled, then the status reports the end
  // of the 250 ms, and only then is Reset triggered; on a disabled action trigger() would do
  // nothing.
  rig.Controls().Break().trigger();
  // While the break runs, nothing else may be started.
  QVERIFY(QTest::qWaitFor([&] { return !rig.Controls().Reset().isEnabled(); }, kWaitMs));
  QVERIFY(rig.Controls().Reset().toolTip().endsWith(QString::fromUtf8(kControlRunning)));
  QVERIFY(QTest::qWaitFor([&] { return rig.Status() == "BREAK gesendet (250 ms)"; }, kWaitMs));
  rig.Controls().Reset().trigger();
  QVERIFY(
      QTest::qWaitFor([&] { return rig.Status() == "Reset: DTR 100 ms an, dann aus"; }, kWaitMs));
  // The whole record in order: two steps from the toggle, two from BREAK and two from the Reset
  // pulse. A stray or missing switch anywhere above changes this list.
  QCOMPARE(rig.board.Steps(),
           (std::vector<std::pair<OutputLine, bool>>{{OutputLine::kDtr, true},
                                                     {OutputLine::kDtr, false},
                                                     {OutputLine::kBreak, true},
                                                     {OutputLine::kBreak, false},
                                                     {OutputLine::kDtr, true},
                                                     {OutputLine::kDtr, false}}));
}

void LineControlsWindowTest::rtsUnderFlowControlIsTheDrivers() {
  Rig rig(FlowControl::kRtsCts);
  QAction& rts = rig.Controls().Rts();
  // With RTS/CTS only RTS is taken away from the user; DTR has no part in that handshake and must
  // stay usable.
  QVERIFY(!rts.isEnabled());
  QVERIFY2(rts.toolTip().endsWith(QString::fromUtf8(kRtsIsFlowControl)), qPrintable(rts.toolTip()));
  QVERIFY(rig.Controls().Dtr().isEnabled());
}

void LineControlsWindowTest::lampsFollowTheLineAndTellAssistiveTechnology() {
  Rig rig;
  const char* names[] = {"CTS", "DSR", "DCD", "RI"};
  for (std::size_t i = 0; i < LineControlsView::kLamps; ++i) {
    QCOMPARE(Named(rig.Controls().Lamp(i)), QString(names[i]));
    QCOMPARE(Described(rig.Controls().Lamp(i)), QString("aus"));
  }
  // The values are in the order of the lamps, so CTS and DCD go on while DSR and RI stay off. The
  // wait watches CTS alone, and the loop after it relies on the four being updated together.
  rig.board.SetInputs({true, false, true, false});
  QVERIFY(QTest::qWaitFor([&] { return rig.Controls().Lamp(0).Shown() == LineLamp::State::kOn; },
                          kWaitMs));
  const char* states[] = {"an", "aus", "an", "aus"};
  for (std::size_t i = 0; i < LineControlsView::kLamps; ++i) {
    QCOMPARE(Described(rig.Controls().Lamp(i)), QString(states[i]));
  }
  QCOMPARE(rig.Controls().Lamp(0).toolTip(),
           QString("CTS – Gegenstelle sendebereit (Clear To Send): an"));
  // The lamps sit inside the status line, whose text gives way to them.
  auto* status = rig.Form().findChild<StatusField*>("StaBar");
  // isVisibleTo asks whether the lamps would show with the window, so it does not depend on the
  // window being on the screen.
  QVERIFY(rig.Controls().Lamps().isVisibleTo(&rig.Form()));
  QVERIFY(status->textMargins().right() >= rig.Controls().Lamps().width());

  // A lost line: every lamp goes out, and the controls say why they cannot be used.
  rig.Line().CloseFarEnd();
  QVERIFY(QTest::qWaitFor(
      [&] { return rig.Controls().Lamp(0).Shown() == LineLamp::State::kUnknown; }, kWaitMs));
  for (std::size_t i = 0; i < LineControlsView::kLamps; ++i) {
    QCOMPARE(Described(rig.Controls().Lamp(i)), QString("unbekannt"));
  }
  QVERIFY(rig.Controls().Lamp(3).toolTip().endsWith("COM 1 ist nicht offen"));
  QVERIFY(!rig.Controls().Dtr().isEnabled());
  QVERIFY(!rig.Controls().Break().isEnabled());
  QVERIFY(rig.Controls().Break().toolTip().endsWith("COM 1 ist nicht offen"));
}

void LineControlsWindowTest::rawTcpDisablesTheControlsWithTheReason() {
  TempDataDir dir;
  LoopbackListener server;
  std::filesystem::create_directories(dir.PortsDir());
  // The link's target is not a file but an address, which a symbolic link can hold because its
  // target need not exist. The port number comes from the listener, so the listener has to be
  // running before the link is written.
  std::filesystem::create_symlink("tcp://127.0.0.1:" + std::to_string(server.Port()),
                                  dir.PortsDir() / "com1");
  FormUnderTest t(dir.Path());
  // A network port is open while it still connects; the controls' reason comes once it is up.
  QVERIFY(QTest::qWaitFor(
      [&] {
        const LineStatus& status = t.form->Session().Line().Status();
        return status.opened && !status.connecting;
      },
      kWaitMs));
  const QString reason = QString::fromUtf8(
      "Rohes TCP: DTR, RTS und BREAK lassen sich über diese Verbindung nicht "
      "schalten");
  LineControlsView& controls = t.form->Controls();
  for (QAction* action : {&controls.Dtr(), &controls.Rts(), &controls.Break(), &controls.Reset()}) {
    QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
    QVERIFY2(action->toolTip().endsWith(reason), qPrintable(action->toolTip()));
  }
  QVERIFY(controls.Lamp(0).toolTip().endsWith(reason));
}

void LineControlsWindowTest::settingsAreStoredAndUsed() {
  Rig rig;
  // The trigger below does not return while the modal dialog is open. The timer is therefore set
  // beforehand and fires inside the dialog's own event loop.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<LineControlsDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(), QString("Steuerleitungen"));
    // Index 1 is the second choice of each box. The stored file shows what they mean: RTS, LOW
    // and, for opening, AUS.
    dialog->ResetLine().setCurrentIndex(1);
    dialog->ResetLevel().setCurrentIndex(1);
    dialog->PulseLength().setValue(50);
    dialog->BreakLength().setValue(300);
    dialog->AtOpen().setCurrentIndex(1);
    dialog->accept();
  });
  rig.Controls().SettingsAction().trigger();
  // The file is compared byte for byte, including the padding after the keywords and the CR LF
  // line ends.
  QCOMPARE(QString::fromStdString(ReadText(rig.Dir() / kControlFileName)),
           QString("OEFFNEN AUS\r\nRESET   RTS\r\nPEGEL   LOW\r\nPULS    50\r\nBREAK   300\r\n"));
  QCOMPARE(rig.Controls().Reset().toolTip(),
           QString(QString::fromUtf8("RTS für 50 ms aus, dann an")));
  rig.Controls().Reset().trigger();
  QVERIFY(
      QTest::qWaitFor([&] { return rig.Status() == "Reset: RTS 50 ms aus, dann an"; }, kWaitMs));
  // PEGEL LOW turns the pulse round: RTS goes off first and comes on after 50 ms. No other step
  // may appear, so storing the settings by itself must not touch the line.
  QCOMPARE(rig.board.Steps(), (std::vector<std::pair<OutputLine, bool>>{{OutputLine::kRts, false},
                                                                        {OutputLine::kRts, true}}));
  QVERIFY(rig.Errors().isEmpty());
}

QTEST_MAIN(LineControlsWindowTest)
#include "line_controls_window_test.moc"
