// Selecting, copying and typing in the real window, with the test playing the target at the
// line's far end.

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include "tests/gui/WindowRig.h"
#include "tests/support/FileBytes.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

const QString kCopy = QStringLiteral("Kopieren");
const QString kPaste = QStringLiteral("Einfügen");
const QString kTypeFile = QStringLiteral("Textdatei tippen …");

class Rig : public WindowOnPty {
 public:
  Rig() {
    Start({.openDialog = [this](QFileDialog&) { return chosen; }, .turnAfterTicks = true});
  }

  std::optional<QString> chosen;
};

// Lines that keep typing busy for half a minute when the target echoes nothing: each line
// end waits for its long time-out.
QString SlowText() {
  QString lines;
  for (int i = 0; i < 100; ++i) lines += "x\n";
  return lines;
}

}  // namespace

class PasteWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void mouseSelectsCellsWordsAndRows();
  void selectionIsDrawnInvertedAndEndsWhenTheTargetWritesIt();
  void copyPutsTheSelectionOnTheClipboard();
  void pasteTypesTheClipboardPacedByEcho();
  void keysWhileTypingAreDroppedAndEscapeCancels();
  void secondPasteCancels();
  void noTypingWhileAnUploadRuns();
  void noUploadWhileTyping();
  void unplugStopsTyping();
  void textFile_data();
  void textFile();
};

void PasteWindowTest::mouseSelectsCellsWordsAndRows() {
  Rig rig;
  rig.Receive("\x1b=  10 PRINT \"H\xe4\"   \r\n20 END");
  if (QTest::currentTestFailed()) return;

  rig.Form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&rig.Form()));
  QWidget* sink = rig.Form().findChild<QWidget*>("NullEdit");
  QWidget* log = rig.Form().findChild<QWidget*>("LogChk");

  rig.Drag({3, 0}, {7, 0});
  QCOMPARE(rig.Selected(), QString("PRINT"));
  // A plain click ends the selection and still gives the focus to the sink.
  log->setFocus();
  rig.Pause();
  rig.Click({20, 0});
  QCOMPARE(rig.Selected(), QString());
  QCOMPARE(rig.Form().focusWidget(), sink);

  rig.Pause();
  rig.Clicks({10, 0}, 2);
  QCOMPARE(rig.Selected(), QString::fromUtf8("\"H\xc3\xa4\""));
  rig.Pause();
  rig.Clicks({10, 0}, 3);
  QCOMPARE(rig.Selected(), QString::fromUtf8("10 PRINT \"H\xc3\xa4\"\n"));

  // Dragging up over two rows selects from the lower press back to the upper cell.
  rig.Pause();
  rig.Drag({1, 1}, {9, 0});
  QCOMPARE(rig.Selected(), QString::fromUtf8("\"H\xc3\xa4\"\n20"));

  // A double click on a blank row selects nothing: it shows nothing inverted that a copy
  // would then leave out.
  rig.Pause();
  rig.Clicks({40, 5}, 2);
  QCOMPARE(rig.Selected(), QString());
  const Renderer& renderer = rig.Form().DisplayRenderer();
  QCOMPARE(renderer.Image().pixelColor(renderer.CellRect(40, 5).center()), QColor(Qt::white));
}

void PasteWindowTest::selectionIsDrawnInvertedAndEndsWhenTheTargetWritesIt() {
  Rig rig;
  rig.Receive("\x1b=  AB CD");
  if (QTest::currentTestFailed()) return;
  const QRect blank = rig.Form().DisplayRenderer().CellRect(2, 0);
  const auto pixel = [&] {
    return rig.Form().DisplayRenderer().Image().pixelColor(blank.center());
  };
  QCOMPARE(pixel(), QColor(Qt::white));
  rig.Drag({0, 0}, {4, 0});
  QCOMPARE(pixel(), QColor(Qt::black));

  // The target writing a cell outside keeps it; writing a selected cell ends it.
  rig.Receive("\x1b=\x21 XYZ");
  QCOMPARE(rig.Selected(), QString("AB CD"));
  rig.Receive("\x1b=  Q");
  QTRY_COMPARE(rig.Selected(), QString());
  QTRY_COMPARE(pixel(), QColor(Qt::white));
}

void PasteWindowTest::copyPutsTheSelectionOnTheClipboard() {
  Rig rig;
  rig.Receive("\x1b=  \x80 Euro   \r\n2nd");
  if (QTest::currentTestFailed()) return;
  QClipboard& clipboard = *QGuiApplication::clipboard();
  clipboard.clear();
  QVERIFY(!rig.Action(kCopy).text().isEmpty());
  rig.Drag({0, 0}, {1, 1});
  rig.Action(kCopy).trigger();
  QCOMPARE(clipboard.text(), QString::fromUtf8("\xe2\x82\xac Euro\n2n"));
}

void PasteWindowTest::pasteTypesTheClipboardPacedByEcho() {
  Rig rig;
  QGuiApplication::clipboard()->setText(QString::fromUtf8("PRINT \"\xc3\xa4\xce\xa9\"\r\nLIST\n"));
  rig.Action(kPaste).trigger();
  QVERIFY(rig.Status().startsWith("Tippe: 1 / 15 Zeichen, 1 übersprungen"));
  const std::string typed = rig.EchoUntilDone(Echo::kLineEndAsCrLf);
  QCOMPARE(QByteArray::fromStdString(typed), QByteArray("PRINT \"\xe4\"\rLIST\r"));
  QCOMPARE(rig.Status(), QString("Getippt: 15 Zeichen, 1 übersprungen"));
  QCOMPARE(rig.Unexpected(), std::string());
}

void PasteWindowTest::keysWhileTypingAreDroppedAndEscapeCancels() {
  Rig rig;
  QGuiApplication::clipboard()->setText(SlowText());
  rig.Action(kPaste).trigger();
  QCOMPARE(rig.Sent(2), std::string("x\r"));
  QTest::keyClick(&rig.Form(), Qt::Key_Q);
  QVERIFY(rig.Status().endsWith(", Tasten verworfen"));
  QTest::keyClick(&rig.Form(), Qt::Key_Escape);
  QVERIFY(!rig.Form().Session().CurrentTyping().Running());
  QVERIFY(rig.Status().startsWith("Tippen abgebrochen bei "));
  // Whatever the time-outs sent before the Escape, neither key went out, nor anything after.
  const std::string rest = rig.Sent(400, kPollSlice);
  QCOMPARE(rest.find_first_not_of("x\r"), std::string::npos);
  QCOMPARE(rig.Unexpected(), std::string());
  // Afterwards keys go to the target again.
  QTest::keyClick(&rig.Form(), Qt::Key_Escape);
  QCOMPARE(rig.Sent(1), std::string("\x1b"));
}

void PasteWindowTest::secondPasteCancels() {
  Rig rig;
  QGuiApplication::clipboard()->setText(SlowText());
  rig.Action(kPaste).trigger();
  QCOMPARE(rig.Sent(1), std::string("x"));
  QVERIFY(rig.Form().Session().CurrentTyping().Running());
  rig.Click({5, 5}, Qt::MiddleButton);
  QVERIFY(!rig.Form().Session().CurrentTyping().Running());
  QVERIFY(rig.Status().startsWith("Tippen abgebrochen bei "));
}

void PasteWindowTest::noTypingWhileAnUploadRuns() {
  Rig rig;
  const auto file = rig.Dir() / "up.bin";
  WriteText(file, std::string(300, 'u'));
  rig.chosen = QtPath(file);
  rig.Form().Transfers().DateiSendeButtonClick();
  QVERIFY(rig.Form().Session().Upload().Busy());
  // The command line and the first block.
  const std::size_t started = std::string("A:HEXIN  UP.BIN\r").size() + kBlockLineLength;
  QCOMPARE(rig.Sent(started).size(), started);
  QGuiApplication::clipboard()->setText("hello");
  rig.Action(kPaste).trigger();
  QCOMPARE(rig.Status(), QString("Tippen geht nicht, solange eine Datei gesendet wird"));
  QCOMPARE(rig.Unexpected(), std::string());
}

void PasteWindowTest::noUploadWhileTyping() {
  Rig rig;
  QGuiApplication::clipboard()->setText(SlowText());
  rig.Action(kPaste).trigger();
  QCOMPARE(rig.Sent(1), std::string("x"));
  const auto file = rig.Dir() / "up.bin";
  WriteText(file, std::string(300, 'u'));
  rig.chosen = QtPath(file);
  rig.Form().Transfers().DateiSendeButtonClick();
  QVERIFY(rig.Form().Session().CurrentTyping().Running());
  QCOMPARE(rig.Status(), QString("Erst das Tippen abwarten oder mit Esc abbrechen"));
  QVERIFY(!rig.Form().Session().Upload().Busy());
  // The refusal stays readable while typing goes on.
  const Typist& typist = rig.Form().Session().CurrentTyping().CurrentTypist();
  const std::size_t sent = typist.Sent();
  QTRY_VERIFY_WITH_TIMEOUT(typist.Sent() >= sent + 4, 10'000);
  QCOMPARE(rig.Status(), QString("Erst das Tippen abwarten oder mit Esc abbrechen"));
}

// Unplugged while typing: typing stops and says how far it got, and nothing of it goes to
// the line that comes back.
void PasteWindowTest::unplugStopsTyping() {
  Rig rig;
  QGuiApplication::clipboard()->setText(SlowText());
  rig.Action(kPaste).trigger();
  QCOMPARE(rig.Sent(2), std::string("x\r"));
  rig.Unplug();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.Form().Session().CurrentTyping().Running(), 10'000);
  QVERIFY2(rig.Status().startsWith("Tippen abgebrochen: Leitung getrennt, "),
           qPrintable(rig.Status()));
  QVERIFY(rig.Status().endsWith(" von 200 Zeichen"));
  rig.Replug();
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 1 (9600 Bd) offen"), 10'000);
  QTest::keyClick(&rig.Form(), Qt::Key_A);
  QCOMPARE(rig.Sent(1), std::string("a"));
}

void PasteWindowTest::textFile_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QByteArray>("typed");  // empty: refused with a message
  QTest::newRow("UTF-8 with LF") << QByteArray("10 A=1\n20 B=\xc3\xa4\n")
                                 << QByteArray("10 A=1\r20 B=\xe4\r");
  QTest::newRow("Windows-1252 with CR LF") << QByteArray("\x80\r\n") << QByteArray("\x80\r");
  QTest::newRow("NUL byte") << QByteArray("ab\0cd", 5) << QByteArray();
  QTest::newRow("over 1 MiB") << QByteArray(1'048'577, 'x') << QByteArray();
}

void PasteWindowTest::textFile() {
  QFETCH(QByteArray, content);
  QFETCH(QByteArray, typed);
  Rig rig;
  const auto file = rig.Dir() / "listing.txt";
  WriteText(file, content.toStdString());
  rig.chosen = QtPath(file);
  rig.Action(kTypeFile).trigger();
  if (typed.isEmpty()) {
    QCOMPARE(rig.Errors().size(), 1);
    QCOMPARE(rig.Unexpected(), std::string());
    return;
  }
  QVERIFY(rig.Errors().isEmpty());
  QCOMPARE(rig.EchoUntilDone(Echo::kLineEndAsCrLf), typed.toStdString());
}

QTEST_MAIN(PasteWindowTest)
#include "paste_window_test.moc"
