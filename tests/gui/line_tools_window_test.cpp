// The line's tools in the real window: function keys with texts, with the test playing the
// target at the line's far end.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <mutex>

#include "app/CaptureDialog.h"
#include "app/HexMonitor.h"
#include "app/MacroKeys.h"
#include "persistence/HexRows.h"
#include "persistence/MacroFile.h"
#include "platform/PathText.h"
#include "tests/gui/WindowRig.h"
#include "tests/support/FileBytes.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

class Rig : public WindowOnPty {
 public:
  explicit Rig(const std::string& macroFile = {}) {
    // Written before Start so that the window finds the texts when it comes up. Without an
    // argument there is no file at all, which the dialog test uses as its starting point.
    if (!macroFile.empty()) WriteText(Dir() / kMacroFileName, macroFile);
    Start();
  }

  QLineEdit& Sink() { return Window().Child<QLineEdit>("NullEdit"); }
  // Sends the press alone and with an empty text, so what arrives at the target can only come from
  // the key's stored text.
  void Press(Qt::Key key) { QTest::sendKeyEvent(QTest::Press, &Sink(), key, "", Qt::NoModifier); }
};

// Runs `fill` on the macro dialog once it is shown, from inside its event loop.
void OnMacroDialog(const std::function<void(MacroDialog&)>& fill) {
  // Captures `fill` by value because the timer fires after this function has returned. What `fill`
  // itself refers to stays alive, since the caller is then still inside the trigger that opened
  // the dialog.
  QTimer::singleShot(0, [fill] {
    auto* dialog = qobject_cast<MacroDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) throw std::runtime_error("no macro dialog");
    fill(*dialog);
  });
}

// The end offset grows with the bytes recorded, including those already dropped, while RecordBytes
// gives what is still held. The flood test needs both to tell "all arrived" from "kept within the
// bound".
std::uint64_t LastOffset(TAppForm& form) {
  return form.Tools().Tap().Read([](const LineRecord& record) { return record.EndOffset(); });
}
std::uint64_t RecordBytes(TAppForm& form) {
  return form.Tools().Tap().Read([](const LineRecord& record) { return record.Bytes(); });
}

}  // namespace

class LineToolsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void functionKeysTypeTheirTextsAndKeysWithoutOneSendNothing();
  void dialogStoresTextsAndRefusesOnesThatDoNotRead();
  void hexMonitorShowsBothWaysSearchesAndCopies();
  void hexMonitorKeepsItsBoundThroughAFlood();
  void hexMonitorOpensWholeOnTheScreen();
  void captureDialogStartsAndEndsTheCapture();
};

void LineToolsWindowTest::functionKeysTypeTheirTextsAndKeysWithoutOneSendNothing() {
  // The doubled backslashes put the written form into the file: F2 holds a backslash and an r,
  // which becomes the byte 0x0D only when sent. F12 likewise becomes 0x1B and Z.
  Rig rig("F2=RUN\\r\r\nF12=\\x1BZ\r\n");
  QVERIFY(rig.Form().ComPort().Opened());
  rig.Press(Qt::Key_F2);
  QCOMPARE(rig.EchoUntilDone(), std::string("RUN\r"));
  rig.Press(Qt::Key_F12);
  QCOMPARE(rig.EchoUntilDone(), std::string("\x1BZ"));
  // Neither F1 nor F5 has a text in the file, so nothing further may reach the target.
  rig.Press(Qt::Key_F1);
  rig.Press(Qt::Key_F5);
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Action("Tasten F1 bis F12 …").toolTip(), QString("F2: RUN<0D>\nF12: <1B>Z"));
  QVERIFY(rig.Errors().isEmpty());
}

void LineToolsWindowTest::dialogStoresTextsAndRefusesOnesThatDoNotRead() {
  Rig rig;
  QCOMPARE(rig.Action("Tasten F1 bis F12 …").toolTip(), QString("Keine Taste hat einen Text."));
  bool refused = false;
  OnMacroDialog([&](MacroDialog& dialog) {
    // Fields count from 0, so Field(2) is F3 and Field(3) is F4.
    dialog.Field(2).setText("DIR\\r");
    dialog.Field(3).setText("\\q");
    refused = !dialog.OkButton().isEnabled() &&
              dialog.Field(3).toolTip() == "F4: Unbekanntes Zeichen nach \\ an Stelle 1";
    // Emptying the faulty field lifts the refusal, as an empty text is allowed. Only then does the
    // click on OK have an effect.
    dialog.Field(3).setText("");
    QCOMPARE(dialog.Field(2).toolTip(), QString("Sendet: DIR<0D>"));
    dialog.OkButton().click();
  });
  rig.Action("Tasten F1 bis F12 …").trigger();
  QVERIFY(refused);
  // The file keeps the text as it was typed, with the backslash. The key press further down shows
  // that it is in use without a restart.
  QCOMPARE(ReadMacroFile(rig.Dir() / kMacroFileName)[2], std::string("DIR\\r"));
  QCOMPARE(rig.Action("Tasten F1 bis F12 …").toolTip(), QString("F3: DIR<0D>"));
  rig.Press(Qt::Key_F3);
  QCOMPARE(rig.EchoUntilDone(), std::string("DIR\r"));
}

// Beside the terminal where there is room, else on its other side, else over it; never
// past the screen's edges.
void LineToolsWindowTest::hexMonitorOpensWholeOnTheScreen() {
  // The expected points leave a gap of 8. On the right this gives 0 + 660 + 8 = 668, and 668 + 600
  // still fits into 1280. At the right edge it gives 620 - 8 - 600 = 12. With room on neither side
  // the window ends at the screen's edge, 1280 - 600 = 680. Near the bottom 900 - 400 = 500 is the
  // lowest top.
  const QRect area(0, 0, 1280, 900);
  const QSize size(600, 400);
  const struct {
    QRect terminal;
    QPoint at;
  } cases[] = {
      {QRect(0, 0, 660, 500), QPoint(668, 0)},       // room on the right
      {QRect(620, 100, 660, 500), QPoint(12, 100)},  // at the right edge: to the left
      {QRect(300, 0, 660, 500), QPoint(680, 0)},     // no room either side: over its right
      {QRect(0, 700, 660, 500), QPoint(668, 500)},   // near the bottom: lifted
      {QRect(-50, -30, 660, 500), QPoint(618, 0)},   // above the top: moved down
  };
  for (const auto& c : cases) {
    const QPoint at = HexMonitorWindow::PlaceBeside(c.terminal, size, area);
    QCOMPARE(at, c.at);
    QVERIFY(area.contains(QRect(at, size)));
  }
}

void LineToolsWindowTest::hexMonitorShowsBothWaysSearchesAndCopies() {
  Rig rig;
  rig.Action("Hex-Monitor").trigger();
  HexMonitorWindow& monitor = rig.Form().Tools().HexMonitor();
  QVERIFY(monitor.isVisible());
  QVERIFY(rig.Line().SendFromTarget("hello\r\n"));
  // The received row must be there before a key is typed, since the test takes row 0 as received
  // and row 1 as sent.
  QTRY_COMPARE_WITH_TIMEOUT(monitor.View().RowCount(), std::uint64_t{1}, 10000);
  rig.Sink().setFocus();
  QTest::keyClick(&rig.Sink(), Qt::Key_X);
  QCOMPARE(rig.Line().ReceiveAtTarget(1), std::string("x"));
  QTRY_COMPARE_WITH_TIMEOUT(monitor.View().RowCount(), std::uint64_t{2}, 10000);
  const QString received = monitor.View().RowText(0);
  const QString sent = monitor.View().RowText(1);
  // The start of a row varies with the time, so only its end is compared. Both directions share
  // one count: "hello" with CR LF is 7 bytes, and the typed x therefore stands at offset 7.
  QVERIFY2(received.endsWith(
               "< 00000000  68 65 6C 6C 6F 0D 0A                             hello..         "),
           qPrintable(received));
  QVERIFY2(sent.endsWith(
               "> 00000007  78                                               x               "),
           qPrintable(sent));
  // Each chunk's first row starts with its time, to the millisecond.
  QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ").match(received).hasMatch(),
           qPrintable(received));

  monitor.SearchField().setText("llo");
  monitor.Find(false);
  // An empty note means that something was found.
  QCOMPARE(monitor.Note(), QString());
  QCOMPARE(monitor.View().SelectedText(), received);
  monitor.View().Copy();
  QCOMPARE(QGuiApplication::clipboard()->text(), received);
  monitor.HexBox().setChecked(true);
  monitor.SearchField().setText("78");
  monitor.Find(true);
  QCOMPARE(monitor.View().SelectedText(), sent);
  // A single digit is not a whole byte, which must be reported as unreadable and not as a search
  // without a hit.
  monitor.SearchField().setText("7");
  monitor.Find(true);
  QCOMPARE(monitor.Note(), QString(HexMonitorWindow::kNoHex));
  // The first three bytes do follow each other across the two rows, but 79 does not come after
  // them, so a partial match must not count.
  monitor.SearchField().setText("0D 0A 78 79");
  monitor.Find(true);
  QCOMPARE(monitor.Note(), QString(HexMonitorWindow::kNotFound));
  // The screen saw what it sees without the monitor.
  const std::uint8_t first =
      rig.Form().Grid().With([](const ScreenGrid& grid) { return grid.Cell(0, 0).Ch; });
  QCOMPARE(first, std::uint8_t{'h'});
}

void LineToolsWindowTest::hexMonitorKeepsItsBoundThroughAFlood() {
  Rig rig;
  rig.Action("Hex-Monitor").trigger();
  HexMonitorWindow& monitor = rig.Form().Tools().HexMonitor();
  const std::string block(64 * 1024, 'F');
  constexpr int kBlocks = 24;  // 1.5 MiB, beyond the bound
  int ticks = 0;
  QTimer counter;
  QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
  // With an interval of 0 the timer fires whenever the event loop gets its turn, so `ticks`
  // measures how often the window could handle events.
  counter.start(0);
  for (int i = 0; i < kBlocks; ++i) {
    QVERIFY(rig.Line().SendFromTarget(block));
    QCoreApplication::processEvents();
  }
  const std::uint64_t total = block.size() * kBlocks;
  // The record has seen the whole flood when its end offset reaches 24 * 65536 = 1572864.
  // Measuring what it holds any earlier would prove little.
  QTRY_VERIFY_WITH_TIMEOUT(
      rig.Form().Tools().HexMonitor().View().RowCount() > 0 && LastOffset(rig.Form()) == total,
      30000);
  const std::uint64_t held = RecordBytes(rig.Form());
  QVERIFY2(held <= LineRecord::kDefaultBound, qPrintable(QString::number(held)));
  // The lower limit makes sure that trimming drops old bytes and does not empty most of the
  // record.
  QVERIFY(held > LineRecord::kDefaultBound / 2);
  // The window went on handling its events while the flood came in.
  QVERIFY(ticks > kBlocks);
  monitor.close();
  QVERIFY(!monitor.isVisible());
}

void LineToolsWindowTest::captureDialogStartsAndEndsTheCapture() {
  Rig rig;
  QString state;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<CaptureDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog != nullptr);
    dialog->StartButton().click();
    state = dialog->State();
    QVERIFY(!dialog->StartButton().isEnabled());
    // Leaves the dialog without stopping, so the capture has to go on after the dialog has gone.
    dialog->reject();
  });
  rig.Action("Mitschnitt …").trigger();
  const auto path = rig.Dir() / kCaptureFileName;
  QVERIFY2(state.startsWith("Mitschnitt läuft: 0 Bytes nach "), qPrintable(state));
  QVERIFY(state.endsWith(QString::fromStdString(PathText(path))));
  QVERIFY(rig.Line().SendFromTarget("READY\r\n"));
  // Written out by the display tick, not only when it is closed.
  QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::file_size(path) == kTimeStampChars + 6, 10000);
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<CaptureDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog != nullptr);
    dialog->StopButton().click();
    state = dialog->State();
    dialog->reject();
  });
  rig.Action("Mitschnitt …").trigger();
  QCOMPARE(state, QString("Mitschnitt aus"));
  QCOMPARE(QString::fromStdString(ReadText(path).substr(kTimeStampChars)), QString("READY\n"));
  QVERIFY(rig.Errors().isEmpty());
}

QTEST_MAIN(LineToolsWindowTest)
#include "line_tools_window_test.moc"
