// demo_screenshot FILE.png: Marlin on the simulated target, showing its DEMO screen, saved as
// an image of the window.

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QTest>
#include <iostream>

#include "terminal/Replay.h"
#include "tests/e2e/TargetSim.h"
#include "tests/gui/GuiSupport.h"

namespace {

constexpr int kScreenTimeoutMs = 10000;
// A few display ticks, so the last changes are drawn before the grab.
constexpr int kSettleMs = 300;

bool WaitForScreen(marlin::TAppForm& form, const std::string& text) {
  const QDeadlineTimer deadline(kScreenTimeoutMs);
  while (!deadline.hasExpired()) {
    // The lock is held only while the text is formatted; the search runs on the returned string.
    const std::string screen =
        form.Grid().With([](const marlin::ScreenGrid& grid) { return marlin::FormatScreen(grid); });
    if (screen.find(text) != std::string::npos) return true;
    // Waiting here keeps Qt's events running, so the window can go on working between two looks.
    QTest::qWait(10);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Terminal-Programm");
  // QApplication has already removed the options Qt itself understands from argc and argv, leaving
  // the program name and the file.
  if (argc != 2) {
    std::cerr << "usage: demo_screenshot FILE.png\n";
    return 2;
  }
  try {
    // Destruction runs in reverse: the window goes first, then the simulator, and the directory
    // both were given goes last.
    const marlin::test::TempDataDir dir;
    const marlin::test::TargetSim sim(dir.Path());
    marlin::test::FormUnderTest window(dir.Path());
    marlin::TAppForm& form = *window.form;
    form.show();
    // The prompt must be there before the command is typed, as it shows that the target is
    // answering.
    if (!QTest::qWaitForWindowExposed(&form) || !WaitForScreen(form, "A>")) {
      std::cerr << "demo_screenshot: the target did not answer\n";
      return 1;
    }
    QTest::keyClicks(&form, "DEMO");
    QTest::keyClick(&form, Qt::Key_Return);
    if (!WaitForScreen(form, "also with ESC T:")) {
      std::cerr << "demo_screenshot: no DEMO screen\n";
      return 1;
    }
    QTest::qWait(kSettleMs);
    // The image format follows from the file name's suffix; an unknown suffix makes save return
    // false, just as an unwritable path does.
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
      std::cerr << "demo_screenshot: cannot write " << argv[1] << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "demo_screenshot: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
