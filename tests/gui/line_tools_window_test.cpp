// The line's tools in the real window: function keys with texts, with the test playing the
// target at the line's far end.

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/MacroKeys.h"
#include "persistence/MacroFile.h"
#include "tests/gui/GuiSupport.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kArrival = 10s;
constexpr auto kPollSlice = 20ms;
constexpr int kFewTicks = 6;

class Rig {
 public:
  explicit Rig(const std::string& macroFile = {}) {
    dir_.LinkPort(1, line_.DevicePath());
    if (!macroFile.empty()) std::ofstream(dir_.Path() / kMacroFileName) << macroFile;
    window_.emplace(dir_.Path());
  }

  TAppForm& Form() { return *window_->form; }
  const QStringList& Errors() const { return window_->errors; }
  QLineEdit& Sink() { return window_->Child<QLineEdit>("NullEdit"); }
  const std::filesystem::path& Dir() const { return dir_.Path(); }
  PseudoTerminal& Line() { return line_; }
  QAction& Action(const QString& text) {
    for (QAction* action : window_->Child<QMenu>("DisplayMenu").actions()) {
      if (action->text() == text) return *action;
    }
    throw std::runtime_error("no menu entry " + text.toStdString());
  }
  void Press(Qt::Key key) { QTest::sendKeyEvent(QTest::Press, &Sink(), key, "", Qt::NoModifier); }

  // Plays a target that echoes every byte until typing has ended; returns what it got.
  std::string EchoUntilDone() {
    std::string got;
    const QDeadlineTimer deadline{std::chrono::milliseconds(kArrival)};
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents();
      const std::string b = line_.ReceiveAtTarget(1, 2ms);
      if (!b.empty()) {
        got += b;
        if (!line_.SendFromTarget(b)) throw std::runtime_error("line full");
      } else if (!Form().Session().CurrentTyping().Running()) {
        break;
      }
    }
    return got;
  }
  // What a few display ticks send: whatever they send is on the line when they return.
  std::string Unexpected() {
    for (int i = 0; i < kFewTicks; ++i) {
      QCoreApplication::processEvents();
      Form().DisplayTimerTimer();
    }
    return line_.ReceiveAtTarget(1, kPollSlice);
  }

 private:
  TempDataDir dir_;
  PseudoTerminal line_;
  std::optional<FormUnderTest> window_;
};

// Runs `fill` on the macro dialog once it is shown, from inside its event loop.
void OnMacroDialog(const std::function<void(MacroDialog&)>& fill) {
  QTimer::singleShot(0, [fill] {
    auto* dialog = qobject_cast<MacroDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) throw std::runtime_error("no macro dialog");
    fill(*dialog);
  });
}

}  // namespace

class LineToolsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void functionKeysTypeTheirTextsAndKeysWithoutOneSendNothing();
  void dialogStoresTextsAndRefusesOnesThatDoNotRead();
};

void LineToolsWindowTest::functionKeysTypeTheirTextsAndKeysWithoutOneSendNothing() {
  Rig rig("F2=RUN\\r\r\nF12=\\x1BZ\r\n");
  QVERIFY(rig.Form().ComPort().Opened());
  rig.Press(Qt::Key_F2);
  QCOMPARE(rig.EchoUntilDone(), std::string("RUN\r"));
  rig.Press(Qt::Key_F12);
  QCOMPARE(rig.EchoUntilDone(), std::string("\x1BZ"));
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
    dialog.Field(2).setText("DIR\\r");
    dialog.Field(3).setText("\\q");
    refused = !dialog.OkButton().isEnabled() &&
              dialog.Field(3).toolTip() == "F4: Unbekanntes Zeichen nach \\ an Stelle 1";
    dialog.Field(3).setText("");
    QCOMPARE(dialog.Field(2).toolTip(), QString("Sendet: DIR<0D>"));
    dialog.OkButton().click();
  });
  rig.Action("Tasten F1 bis F12 …").trigger();
  QVERIFY(refused);
  QCOMPARE(ReadMacroFile(rig.Dir() / kMacroFileName)[2], std::string("DIR\\r"));
  QCOMPARE(rig.Action("Tasten F1 bis F12 …").toolTip(), QString("F3: DIR<0D>"));
  rig.Press(Qt::Key_F3);
  QCOMPARE(rig.EchoUntilDone(), std::string("DIR\r"));
}

QTEST_MAIN(LineToolsWindowTest)
#include "line_tools_window_test.moc"
