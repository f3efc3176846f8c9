// The status line in the real window: its texts all pass the session's status line, so an
// answer to a click outlasts the progress that follows; and what assistive technology hears
// of it and of the buttons.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "session/StatusLine.h"
#include "tests/gui/GuiSupport.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

constexpr int kArrivalMs = 10000;
// Characters typed after the answer, enough for progress to have replaced it.
constexpr std::size_t kTypedAfter = 20;

QString AccessibleText(QWidget& widget, QAccessible::Text kind) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&widget);
  return face != nullptr ? face->text(kind) : QString();
}

}  // namespace

class StatusWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void answerOutlastsTypingProgress_data();
  void answerOutlastsTypingProgress();
  void namesBeginWithTheCaption();
  void descriptionCarriesTheReason();
};

void StatusWindowTest::answerOutlastsTypingProgress_data() {
  QTest::addColumn<QString>("what");
  QTest::newRow("a larger font") << "+";
  QTest::newRow("a rate that is none") << "rate";
}

// Typing reports its progress with every character; a click's answer stays readable over
// it for the hold.
void StatusWindowTest::answerOutlastsTypingProgress() {
  QFETCH(QString, what);
  TempDataDir dir;
  PseudoTerminal line;
  dir.LinkPort(1, line.DevicePath());
  FormUnderTest window(dir.Path());
  TAppForm& form = *window.form;
  auto& status = window.Child<QLineEdit>("StaBar");
  form.Session().TypeText(std::u16string(2000, u'a'));
  QTRY_VERIFY_WITH_TIMEOUT(status.text().startsWith("Tippe: "), kArrivalMs);

  QElapsedTimer clicked;
  clicked.start();
  if (what == "+") {
    form.Geometry().PlusClick();
  } else {
    form.Setup().OfferRate("schnell");
  }
  const QString answer = status.text();
  QVERIFY2(!answer.startsWith("Tippe: "), qPrintable(answer));
  const Typist& typist = form.Session().CurrentTyping().CurrentTypist();
  const std::size_t sent = typist.Sent();
  QTRY_VERIFY_WITH_TIMEOUT(typist.Sent() >= sent + kTypedAfter, kArrivalMs);
  if (clicked.elapsed() >= std::chrono::milliseconds(StatusLine::kAnswerHold).count()) {
    QSKIP("the machine took longer than the hold to type the characters");
  }
  QCOMPARE(status.text(), answer);
}

// WCAG 2.5.3: a user who says what a button shows reaches it.
void StatusWindowTest::namesBeginWithTheCaption() {
  TempDataDir dir;
  FormUnderTest window(dir.Path());
  int buttons = 0;
  for (QAbstractButton* button : window.form->findChildren<QAbstractButton*>()) {
    // The file dialogs are Qt's own windows.
    if (button->window() != window.form.get() || button->text().isEmpty()) continue;
    ++buttons;
    const QString caption = QString(button->text()).remove('&');
    const QString name = AccessibleText(*button, QAccessible::Name);
    QVERIFY2(name.startsWith(caption),
             qPrintable(button->objectName() + ": \"" + name + "\" for \"" + caption + "\""));
  }
  QVERIFY(buttons >= 10);
  auto& font = window.Child<QAbstractButton>("FontButton");
  QVERIFY(!AccessibleText(font, QAccessible::Description).isEmpty());
}

// What the tooltip says of a port that did not open, the description says too; without a
// reason the description says what the line is for.
void StatusWindowTest::descriptionCarriesTheReason() {
  TempDataDir dir;
  FormUnderTest window(dir.Path());
  for (const char* name : {"StaBar", "BoStaBar"}) {
    auto& status = window.Child<QLineEdit>(name);
    const QString plain = AccessibleText(status, QAccessible::Description);
    QVERIFY(!plain.isEmpty());
    window.form->Session().ChangePort(3, 9600);
    QTRY_COMPARE(status.text(), QString("COM 3 (9600 Bd) kein Zugriff"));
    QVERIFY(!status.toolTip().isEmpty());
    QCOMPARE(AccessibleText(status, QAccessible::Description), status.toolTip());
    window.form->Geometry().PlusClick();
    QCOMPARE(status.toolTip(), QString());
    QCOMPARE(AccessibleText(status, QAccessible::Description), plain);
  }
}

QTEST_MAIN(StatusWindowTest)
#include "status_window_test.moc"
