// Looking back in the history in the real window, with the test playing the target at the
// line's far end: the wheel and Shift+Page keys, the view while bytes arrive, selection,
// search, save and the setting.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include "tests/gui/WindowRig.h"
#include "tests/support/FileBytes.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

constexpr int kNotch = 120;

// "Zeile 01" to "Zeile <count>", each ending its row: the first count - 24 go into the
// history, the rest fill the screen's rows 0 to 23.
std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += "Zeile " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  }
  return text;
}

class Rig : public WindowOnPty {
 public:
  // With a history setting, default.cfp holds "VERLAUF <historyRows>" as written.
  explicit Rig(std::optional<std::string> historyRows = std::nullopt) {
    if (historyRows) {
      const TSettings settings{9600, 1, 10, 20, 300, 400, "DejaVu Sans Mono", 16};
      const std::filesystem::path path = Dir() / "default.cfp";
      WriteSettings(settings, path);
      std::string text = ReadText(path);
      text.replace(text.find("VERLAUF"), std::string::npos, "VERLAUF " + *historyRows + "\r\n");
      WriteText(path, text);
    }
    // The find bar's field takes the keyboard only in the active window.
    Start({.saveDialog =
               [this](QFileDialog& dialog) {
                 if (whileSaving) whileSaving(dialog);
                 return saveAs;
               },
           .active = true});
  }

  std::int32_t Offset() { return Form().Session().View().Offset(); }

  // Wheel notches over the display; positive turns the wheel away from the user.
  void Wheel(int notches) {
    const QPointF at(Display().rect().center());
    QWheelEvent wheel(at, Display().mapToGlobal(at), QPoint(), QPoint(0, notches * kNotch),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&Display(), &wheel);
  }
  // A key typed where the keyboard is, as the user types it.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &Form(), key, modifiers);
  }

  FindBar& Find() { return Form().Scrollback().Find(); }

  // The save dialog's answer, and what happens while it is open.
  std::optional<QString> saveAs;
  std::function<void(QFileDialog&)> whileSaving;
};

QString BackText(int rows) {
  return QString::fromUtf8("Verlauf: %1 Zeilen zurück").arg(rows);
}

}  // namespace

class ScrollbackWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void scrollingMovesTheViewAndSendsNothing_data();
  void scrollingMovesTheViewAndSendsNothing();
  void keyReturnsToLiveAndIsSent();
  void bytesArrivingKeepTheViewsRows();
  void selectionRunsAcrossHistoryAndScreen();
  void findBar_data();
  void findBar();
  void findBarKeepsItsKeysAndEscReturnsThem();
  void findBarKeepsItsSizeWithEveryNote();
  void findBarUncoversTheMatch();
  void findBarClosesWithItsButton();
  void scrollBarShowsWhereTheViewIsAndDrags();
  void saveWritesWhatWasShownAndClearEmpties();
  void settingSizesTheHistory_data();
  void settingSizesTheHistory();
};

// Each step: 'u'/'d' a wheel notch back/forward, 'U'/'D' Shift+Page Up/Down.
void ScrollbackWindowTest::scrollingMovesTheViewAndSendsNothing_data() {
  QTest::addColumn<QString>("steps");
  QTest::addColumn<int>("offset");
  QTest::newRow("a notch back") << "u" << 3;
  QTest::newRow("two back, one forward") << "uud" << 3;
  QTest::newRow("forward at the live screen") << "d" << 0;
  QTest::newRow("a screen back") << "U" << 25;
  QTest::newRow("two screens back, one forward") << "UUD" << 11;
  QTest::newRow("past the oldest row") << "UUUU" << 36;
  QTest::newRow("back and all the way forward") << "UuDD" << 0;
}

void ScrollbackWindowTest::scrollingMovesTheViewAndSendsNothing() {
  QFETCH(QString, steps);
  QFETCH(int, offset);
  Rig rig;
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  const QString liveStatus = rig.Status();
  for (const QChar step : steps) {
    if (step == 'u') rig.Wheel(1);
    if (step == 'd') rig.Wheel(-1);
    if (step == 'U') rig.Key(Qt::Key_PageUp, Qt::ShiftModifier);
    if (step == 'D') rig.Key(Qt::Key_PageDown, Qt::ShiftModifier);
  }
  QCOMPARE(rig.Offset(), offset);
  QCOMPARE(rig.Status(), offset == 0 ? liveStatus : BackText(offset));
  QCOMPARE(rig.Unexpected(), std::string());
}

void ScrollbackWindowTest::keyReturnsToLiveAndIsSent() {
  Rig rig;
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  const QString liveStatus = rig.Status();
  rig.Tick();  // the window has drawn everything that arrived
  const QImage live = rig.Form().DisplayRenderer().Image().copy();
  rig.Key(Qt::Key_PageUp, Qt::ShiftModifier);
  QVERIFY(rig.Form().DisplayRenderer().Image() != live);
  rig.Key(Qt::Key_A);
  QCOMPARE(rig.Offset(), 0);
  QCOMPARE(rig.Sent(1), std::string("a"));
  QCOMPARE(rig.Status(), liveStatus);
  rig.Tick();
  QCOMPARE(rig.Form().DisplayRenderer().Image(), live);
  // Plain Page Up still belongs to the target.
  rig.Key(Qt::Key_PageUp);
  QCOMPARE(rig.Offset(), 0);
  QCOMPARE(rig.Sent(1), std::string("\x12"));
}

void ScrollbackWindowTest::bytesArrivingKeepTheViewsRows() {
  Rig rig;
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  rig.Wheel(2);
  const QImage back = rig.Form().DisplayRenderer().Image().copy();
  rig.Receive(Lines(61, 70));
  rig.Tick();
  QCOMPARE(rig.Offset(), 16);
  QCOMPARE(rig.Status(), BackText(16));
  QCOMPARE(rig.Form().DisplayRenderer().Image(), back);
  // Going live shows what arrived.
  rig.Wheel(-6);
  rig.Tick();
  QCOMPARE(rig.Offset(), 0);
  QVERIFY(rig.Form().DisplayRenderer().Image() != back);
}

void ScrollbackWindowTest::selectionRunsAcrossHistoryAndScreen() {
  Rig rig;
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  rig.Wheel(1);  // rows 0 to 2 show Zeile 34 to 36, row 3 on the screen's Zeile 37 on
  rig.Drag({6, 1}, {7, 4});
  QCOMPARE(rig.Selected(), QString("35\nZeile 36\nZeile 37\nZeile 38"));
  QClipboard& clipboard = *QGuiApplication::clipboard();
  clipboard.clear();
  rig.Action(QStringLiteral("Kopieren")).trigger();
  QCOMPARE(clipboard.text(), QString("35\nZeile 36\nZeile 37\nZeile 38"));
  if (clipboard.supportsSelection()) {
    QCOMPARE(clipboard.text(QClipboard::Selection), QString("35\nZeile 36\nZeile 37\nZeile 38"));
  }
  // Rows that arrive push the selected text up; the selection goes with it.
  rig.Receive(Lines(61, 63));
  rig.Tick();
  QCOMPARE(rig.Selected(), QString("35\nZeile 36\nZeile 37\nZeile 38"));
  rig.TripleClick({2, 0});
  QCOMPARE(rig.Selected(), QString("Zeile 34\n"));
}

// Each search: 'b' Enter (back), 'f' Shift+Enter (forward); the line and column of the
// match and the note after the last one.
void ScrollbackWindowTest::findBar_data() {
  QTest::addColumn<QString>("needle");
  QTest::addColumn<QString>("searches");
  QTest::addColumn<int>("line");  // of the match, -1 the newest history row
  QTest::addColumn<QString>("note");
  QTest::addColumn<int>("offset");
  QTest::newRow("nearest back on the screen") << "zeile 5"
                                              << "b" << 22 << "" << 0;
  // Zeile k of the history is line k - 37.
  QTest::newRow("back into the history") << "ZEILE 1"
                                         << "b" << -18 << "" << 18;
  QTest::newRow("on back") << "zeile 1"
                           << "bb" << -19 << "" << 19;
  QTest::newRow("forward after back") << "zeile 1"
                                      << "bbf" << -18 << "" << 19;
  QTest::newRow("back round the oldest") << "zeile 01"
                                         << "bb" << -36 << "Vom Ende her weitergesucht" << 36;
  QTest::newRow("forward round the newest") << "zeile 60"
                                            << "bf" << 23 << "Vom Anfang her weitergesucht" << 0;
  QTest::newRow("miss") << "Zeile 99"
                        << "b" << 0 << "Nicht gefunden" << 0;
}

void ScrollbackWindowTest::findBar() {
  QFETCH(QString, needle);
  QFETCH(QString, searches);
  QFETCH(int, line);
  QFETCH(QString, note);
  QFETCH(int, offset);
  Rig rig;
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  rig.Action(QString::fromUtf8("Suchen …")).trigger();
  QVERIFY(rig.Find().isVisible());
  QCOMPARE(QApplication::focusWidget(), &rig.Find().Field());
  QTest::keyClicks(&rig.Find().Field(), needle);
  for (const QChar search : searches) {
    rig.Key(Qt::Key_Return, search == 'f' ? Qt::ShiftModifier : Qt::NoModifier);
  }
  QCOMPARE(rig.Find().Note(), note);
  QCOMPARE(rig.Offset(), offset);
  if (note == "Nicht gefunden") {
    QVERIFY(!rig.Find().Match());
  } else {
    QVERIFY(rig.Find().Match());
    QCOMPARE(rig.Find().Match()->at, (CellPos{0, line}));
    // The match is drawn in its own colours where the view shows it.
    const QRect cell = rig.Form().DisplayRenderer().CellRect(1, line + offset);
    QCOMPARE(rig.Form().DisplayRenderer().Image().pixelColor(cell.topLeft()),
             ToQColor(Renderer::kFoundBackground));
  }
  QCOMPARE(rig.Unexpected(), std::string());
}

void ScrollbackWindowTest::findBarKeepsItsKeysAndEscReturnsThem() {
  Rig rig;
  rig.Receive(Lines(1, 30));
  if (QTest::currentTestFailed()) return;
  rig.Action(QString::fromUtf8("Suchen …")).trigger();
  rig.Key(Qt::Key_X);
  rig.Key(Qt::Key_PageUp);
  QCOMPARE(rig.Find().Field().text(), QString("x"));
  QCOMPARE(rig.Unexpected(), std::string());
  rig.Key(Qt::Key_Escape);
  QVERIFY(!rig.Find().isVisible());
  QCOMPARE(QApplication::focusWidget(), rig.Form().findChild<QWidget*>("NullEdit"));
  QCOMPARE(rig.Unexpected(), std::string());
  rig.Key(Qt::Key_B);
  QCOMPARE(rig.Sent(1), std::string("b"));
}

void ScrollbackWindowTest::saveWritesWhatWasShownAndClearEmpties() {
  TempDataDir out;
  const std::filesystem::path path = out.Path() / "Verlauf \xc3\xa4.txt";
  Rig rig;
  rig.Receive(Lines(1, 30));
  if (QTest::currentTestFailed()) return;
  rig.saveAs = QtPath(path);
  // Rows that arrive while the dialog is open are not in the file.
  QString offered;
  rig.whileSaving = [&](QFileDialog& dialog) {
    dialog.show();
    if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) offered = name->text();
    dialog.hide();
    rig.Receive(Lines(31, 32));
  };
  rig.Action(QString::fromUtf8("Verlauf speichern \u2026")).trigger();
  QCOMPARE(offered, QString("Verlauf.txt"));
  std::string expected = Lines(1, 30) + "\n";
  std::erase(expected, '\r');
  QCOMPARE(ReadText(path), expected);
  // 30 rows of text and the screen's empty last one.
  QCOMPARE(rig.Status(), QString::fromUtf8("Verlauf gespeichert: 31 Zeilen in Verlauf \u00e4.txt"));
  QCOMPARE(rig.Tip(), *rig.saveAs);

  rig.Action(QString::fromUtf8("Verlauf l\u00f6schen")).trigger();
  QCOMPARE(rig.Form().Grid().History().Size(), 0);
  QCOMPARE(rig.Form().Grid().History().MemoryBytes(), std::size_t{0});
  QCOMPARE(rig.Status(), QString::fromUtf8("Verlauf gel\u00f6scht"));
  rig.Wheel(1);
  QCOMPARE(rig.Offset(), 0);
}

void ScrollbackWindowTest::settingSizesTheHistory_data() {
  QTest::addColumn<int>("setting");
  QTest::addColumn<int>("offset");  // after a screen back
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("written");  // what VERLAUF says in default.cfp
  QTest::addColumn<QString>("word");     // what the status line says about it at start
  QTest::newRow("off") << 0 << 0 << ""
                       << "0"
                       << "";
  QTest::newRow("one row") << 1 << 1 << "Verlauf: 1 Zeilen zurück"
                           << "1"
                           << "";
  // The capped setting's note is held for reading; the view's text comes after it.
  QTest::newRow("too many") << kMaxHistoryRows << 25 << "-"
                            << "200000" << QString::fromStdString(HistoryCappedText());
  // A value that is no number gets a word and the default.
  QTest::newRow("a word") << kDefaultHistoryRows << 25 << "-"
                          << "abc" << QString::fromStdString(HistoryUnreadText("abc"));
  QTest::newRow("negative") << kDefaultHistoryRows << 25 << "-"
                            << "-5" << QString::fromStdString(HistoryUnreadText("-5"));
}

void ScrollbackWindowTest::settingSizesTheHistory() {
  QFETCH(int, setting);
  QFETCH(int, offset);
  QFETCH(QString, status);
  QFETCH(QString, written);
  QFETCH(QString, word);
  Rig rig(written.toStdString());
  if (!word.isEmpty()) QCOMPARE(rig.Status(), word);
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  QCOMPARE(rig.Form().Grid().History().Capacity(), setting);
  rig.Key(Qt::Key_PageUp, Qt::ShiftModifier);
  QCOMPARE(rig.Offset(), offset);
  if (status.isEmpty()) QVERIFY(!rig.Status().startsWith("Verlauf"));
  if (status.startsWith("Verlauf")) QCOMPARE(rig.Status(), status);
}

// Each note the bar can show: the bar keeps the size it opened with, and neither the note
// nor any button is cut or covered.
void ScrollbackWindowTest::findBarKeepsItsSizeWithEveryNote() {
  Rig rig;
  rig.Receive(Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  rig.Action(QString::fromUtf8("Suchen …")).trigger();
  FindBar& bar = rig.Find();
  const QRect opened = bar.geometry();
  QVERIFY(rig.Display().geometry().contains(opened));
  const struct {
    const char* needle;
    Qt::KeyboardModifiers modifiers;
    const char* note;
  } searches[] = {
      {"gibtsnicht", Qt::NoModifier, FindBar::kNotFound},
      {"zeile 01", Qt::NoModifier, FindBar::kWrappedBack},
      {"zeile 60", Qt::ShiftModifier, FindBar::kWrappedForward},
  };
  for (const auto& search : searches) {
    rig.Key(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&bar.Field(), search.needle);
    rig.Key(Qt::Key_Return, search.modifiers);
    rig.Key(Qt::Key_Return, search.modifiers);
    QCOMPARE(bar.Note(), QString::fromUtf8(search.note));
    QCOMPARE(bar.size(), opened.size());
    QList<QWidget*> parts;
    for (QWidget* part : bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (part->isVisible()) parts << part;
    }
    QCOMPARE(parts.size(), 5);
    for (int i = 0; i < parts.size(); ++i) {
      const QWidget* part = parts[i];
      const QString where = part->objectName() + " with " + search.note;
      QVERIFY2(bar.rect().contains(part->geometry()), qPrintable(where + " outside the bar"));
      QVERIFY2(part->width() >= part->sizeHint().width(), qPrintable(where + " cut"));
      for (int j = i + 1; j < parts.size(); ++j) {
        QVERIFY2(!part->geometry().intersects(parts[j]->geometry()),
                 qPrintable(where + " overlaps " + parts[j]->objectName()));
      }
    }
    const auto* note = bar.findChild<QLabel*>("FindNote");
    QVERIFY(note->fontMetrics().horizontalAdvance(note->text()) <= note->contentsRect().width());
  }
}

// A match in the view's top rows, where the bar opens, moves the bar out of its way.
void ScrollbackWindowTest::findBarUncoversTheMatch() {
  Rig rig;
  rig.Receive("\r\n" + std::string(60, 'y') + "RECHTS2\r\n" + Lines(1, 60));
  if (QTest::currentTestFailed()) return;
  rig.Action(QString::fromUtf8("Suchen …")).trigger();
  QTest::keyClicks(&rig.Find().Field(), "rechts2");
  rig.Key(Qt::Key_Return);
  QVERIFY(rig.Find().Match());
  const TextMatch match = *rig.Find().Match();
  const int row = match.at.row + rig.Offset();
  QVERIFY(row >= 0 && row < ScreenGrid::kRows);
  const Renderer& renderer = rig.Form().DisplayRenderer();
  const QRect cells = renderer.CellRect(match.at.col, row)
                          .united(renderer.CellRect(match.at.col + match.length - 1, row))
                          .translated(rig.Display().pos());
  QVERIFY2(!rig.Find().geometry().intersects(cells), "the bar covers the match");
  QVERIFY(rig.Display().geometry().contains(rig.Find().geometry()));
}

void ScrollbackWindowTest::findBarClosesWithItsButton() {
  Rig rig;
  rig.Receive(Lines(1, 30));
  if (QTest::currentTestFailed()) return;
  rig.Action(QString::fromUtf8("Suchen …")).trigger();
  auto* close = rig.Find().findChild<QAbstractButton*>("FindCloseButton");
  QVERIFY(close != nullptr);
  QCOMPARE(close->accessibleName(), QString::fromUtf8("Schließen"));
  QTest::mouseClick(close, Qt::LeftButton);
  QVERIFY(!rig.Find().isVisible());
  QCOMPARE(QApplication::focusWidget(), rig.Form().findChild<QWidget*>("NullEdit"));
}

namespace {

QRect SliderHandle(const QScrollBar& bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.singleStep = bar.singleStep();
  option.pageStep = bar.pageStep();
  return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                     &bar);
}

void DragHandle(QScrollBar& bar, int toY) {
  const QPoint from = SliderHandle(bar).center();
  const QPoint to(from.x(), toY);
  QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(&bar, to);
  QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, to);
}

}  // namespace

// The scroll bar lies over the display's right edge without changing the window's size,
// shows while the view is back or the mouse is near that edge, shows where the view is,
// and moves it when dragged.
void ScrollbackWindowTest::scrollBarShowsWhereTheViewIsAndDrags() {
  Rig rig;
  rig.Receive(Lines(1, 60));  // 36 rows in the history
  if (QTest::currentTestFailed()) return;
  rig.Tick();
  QScrollBar& bar = rig.Form().Scrollback().HistoryBar();
  QVERIFY(!bar.isVisible());
  const QSize window = rig.Form().size();

  rig.Wheel(1);
  QVERIFY(bar.isVisible());
  QCOMPARE(rig.Form().size(), window);
  QCOMPARE(bar.parentWidget(), &rig.Display());
  QCOMPARE(bar.geometry().right(), rig.Display().width() - 1);
  QCOMPARE(bar.height(), rig.Display().height());
  QCOMPARE(bar.maximum(), 36);
  QCOMPARE(bar.value(), 36 - 3);

  DragHandle(bar, 0);
  QCOMPARE(rig.Offset(), 36);
  QCOMPARE(bar.value(), 0);
  QCOMPARE(rig.Status(), BackText(36));
  DragHandle(bar, bar.height() - 1);
  QCOMPARE(rig.Offset(), 0);

  // Live, it shows only while the mouse is near the edge.
  const auto move = [&](int x) {
    QTest::mouseMove(&rig.Display(), {x, rig.Display().height() / 2});
  };
  move(rig.Display().width() / 2);
  QVERIFY(!bar.isVisible());
  move(rig.Display().width() - 2);
  QVERIFY(bar.isVisible());
  QCOMPARE(bar.value(), 36);
  move(rig.Display().width() / 2);
  QVERIFY(!bar.isVisible());
}

QTEST_MAIN(ScrollbackWindowTest)
#include "scrollback_window_test.moc"
