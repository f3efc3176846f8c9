// The "LOG" box against real files: ticking opens a log that failed or never opened, a
// failure unticks it every time, and each display tick puts the logged bytes in the file.

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/gui/GuiSupport.h"
#include "tests/support/FileBytes.h"

namespace marlin::test {
namespace {

constexpr int kScreenTimeoutMs = 30000;

constexpr char kAddressOffset = 32;

// ESC = row column: the cursor to the start of `row`.
std::string AtRow(int row) {
  return std::string("\x1B=") + static_cast<char>(kAddressOffset + row) + kAddressOffset;
}

// The text of the grid's first cells in row `row`.
std::string RowText(TAppForm& form, int row, int length) {
  return form.Grid().With([&](const ScreenGrid& grid) {
    std::string text;
    for (int col = 0; col < length; ++col)
      text.push_back(static_cast<char>(grid.Cell(col, row).Ch));
    return text;
  });
}

// A window on a pseudo-terminal as COM 1; `prepareLog` sets up the log file's place before
// the window starts.
struct LoggingWindow {
  explicit LoggingWindow(const std::function<void(const std::filesystem::path&)>& prepareLog = {}) {
    dir.LinkPort(1, line.DevicePath());
    if (prepareLog) prepareLog(logPath);
    window = std::make_unique<FormUnderTest>(dir.Path());
  }

  TAppForm& Form() { return *window->form; }
  QCheckBox& Log() { return window->Child<QCheckBox>("LogChk"); }
  QString Status() { return window->Child<QLineEdit>("StaBar").text(); }

  // The target sends `text` on row `row`; true once the worker has handled it, and so
  // logged it.
  bool Receive(const std::string& text, int row) {
    return line.SendFromTarget(AtRow(row) + text) &&
           WaitUntil([&] { return RowText(Form(), row, static_cast<int>(text.size())) == text; });
  }

  TempDataDir dir;
  PseudoTerminal line;
  std::filesystem::path logPath = dir.Path() / "Logfile.txt";
  std::unique_ptr<FormUnderTest> window;
};

}  // namespace

class ReceiveLogWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void bytesReachTheFileWithinOneTick();
  void failedWriteThenReTickRecordsAgain();
  void failedOpenUnticksEveryTime();
};

void ReceiveLogWindowTest::bytesReachTheFileWithinOneTick() {
  LoggingWindow w;
  w.Log().setChecked(true);
  w.Form().DisplayTimerTimer();
  QVERIFY(w.Receive("logged", 0));
  w.Form().DisplayTimerTimer();
  QCOMPARE(ReadText(w.logPath), AtRow(0) + "logged");
  QVERIFY(w.window->errors.isEmpty());
}

// The disk fills up (the log is /dev/full), the failure is shown and LOG unticked, at once
// and without a display tick; once there is room again, ticking LOG records again.
void ReceiveLogWindowTest::failedWriteThenReTickRecordsAgain() {
  LoggingWindow w(
      [](const std::filesystem::path& log) { std::filesystem::create_symlink("/dev/full", log); });
  w.Log().setChecked(true);
  w.Form().DisplayTimerTimer();
  QVERIFY(w.Receive("lost", 0));
  QTRY_VERIFY(!w.Log().isChecked());
  QCOMPARE(w.Status(),
           QString::fromStdString("Fehler beim Schreiben der Logdatei „" + w.logPath.string() +
                                  "“: kein Platz mehr auf dem Datenträger"));

  std::filesystem::remove(w.logPath);
  w.Log().setChecked(true);
  QVERIFY(w.Log().isChecked());
  w.Form().DisplayTimerTimer();
  QVERIFY(w.Receive("kept", 1));
  w.Form().DisplayTimerTimer();
  QCOMPARE(ReadText(w.logPath), AtRow(1) + "kept");
  QVERIFY(w.Log().isChecked());
}

// A log that cannot be opened at start-up (here a directory stands in its place): every
// tick of LOG tries again, is unticked and says why; once the way is free, it records.
void ReceiveLogWindowTest::failedOpenUnticksEveryTime() {
  LoggingWindow w([](const std::filesystem::path& log) { std::filesystem::create_directory(log); });
  QCOMPARE(w.window->errors.size(), 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    w.window->Child<QLineEdit>("StaBar").clear();  // so that each report is seen anew
    w.Log().setChecked(true);
    QVERIFY(!w.Log().isChecked());
    QVERIFY2(w.Status().startsWith("Fehler beim Öffnen der Logdatei"), qPrintable(w.Status()));
  }
  std::filesystem::remove(w.logPath);
  w.Log().setChecked(true);
  QVERIFY(w.Log().isChecked());
  w.Form().DisplayTimerTimer();
  QVERIFY(w.Receive("now", 0));
  w.Form().DisplayTimerTimer();
  QCOMPARE(ReadText(w.logPath), AtRow(0) + "now");
}

}  // namespace marlin::test

QTEST_MAIN(marlin::test::ReceiveLogWindowTest)
#include "receive_log_window_test.moc"
