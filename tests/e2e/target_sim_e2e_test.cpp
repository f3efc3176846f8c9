// The real window, on the offscreen platform, against the real simulated target; and the
// real program started, attached and stopped as a user's desktop would.

#include <signal.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "terminal/Replay.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/TargetSim.h"
#include "tests/gui/GuiSupport.h"

using namespace marlin;
using namespace marlin::test;

namespace {

constexpr int kScreenTimeoutMs = 10000;
// Room for a few hundred blocks at one per display tick on a busy machine.
constexpr int kUploadTimeoutMs = 120000;
constexpr int kFewTicksMs = 300;
constexpr int kPromptRow = 23;

constexpr Colour kRed = 0x000000FF;
constexpr Colour kBlue = 0x00FF0000;
constexpr Colour kSilver = 0x00C0C0C0;
constexpr Colour kFuchsia = 0x00FF00FF;

// Whether the program has `device` open, from its descriptor table.
bool HoldsDevice(qint64 pid, const std::filesystem::path& device) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec) == device) return true;
  }
  return false;
}

}  // namespace

class TargetSimE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void typedLineIsEchoedAndRun();
  void demoScreen_data();
  void demoScreen();
  void singleFileArrivesByteExact();
  void packageEntriesArriveByteExact();
  void corruptedBlockStopsUpload();
  void upload64KiBFigure();
  void pastedListingArrivesLineByLineAt9600();
  void programStartsAttachesAndStopsOnSignal_data();
  void programStartsAttachesAndStopsOnSignal();
};

void TargetSimE2eTest::typedLineIsEchoedAndRun() {
  Session s;
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("Marlin Z80 target") && s.PromptOn(4), kScreenTimeoutMs);
  QTest::keyClicks(&s.Form(), "hello");
  QTRY_VERIFY_WITH_TIMEOUT(s.Row(4).starts_with("A>hello "), kScreenTimeoutMs);
  QTest::keyClick(&s.Form(), Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("Unknown command hello") && s.PromptOn(6), kScreenTimeoutMs);
}

void TargetSimE2eTest::demoScreen_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<QString>("text");  // the first place in the row holding it
  QTest::addColumn<uint>("style");
  QTest::addColumn<uint>("fg");
  QTest::addColumn<uint>("bg");
  auto row = [](const char* name, int r, const char* text, StyleSet style, Colour fg, Colour bg) {
    QTest::newRow(name) << r << QString(text) << uint{style} << uint{fg} << uint{bg};
  };
  row("title bold", 0, "DEMO", kStyleBold, kBlack, kWhite);
  row("title rest plain", 0, " - every", 0, kBlack, kWhite);
  row("text 31 red", 2, " 31 ", 0, kRed, kWhite);
  row("paper 44 blue, silver text", 3, " 44 ", 0, kSilver, kBlue);
  row("paper 47 white, black text", 3, " 47 ", 0, kBlack, kWhite);
  row("bold off by 22", 5, " normal ", 0, kBlack, kWhite);
  row("bold red", 5, "bold red", kStyleBold, kRed, kWhite);
  row("ESC ) blue", 6, "blue ", 0, kBlue, kWhite);
  row("code 7 fuchsia", 6, "code 7", 0, kFuchsia, kWhite);
  row("row kept", 9, "  row A", 0, kBlack, kWhite);
  row("inserted by ESC E", 10, "  inserted by ESC E", 0, kBlack, kWhite);
  row("row after delete", 11, "  row C", 0, kBlack, kWhite);
  row("inserted by ESC [ L", 13, "  inserted by ESC [ L", 0, kBlack, kWhite);
  row("row F", 14, "  row F", 0, kBlack, kWhite);
}

void TargetSimE2eTest::demoScreen() {
  QFETCH(int, row);
  QFETCH(QString, text);
  QFETCH(uint, style);
  QFETCH(uint, fg);
  QFETCH(uint, bg);
  Session s;
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  s.Type("DEMO");
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("also with ESC T:") && s.PromptOn(kPromptRow),
                           kScreenTimeoutMs);

  const std::string line = s.Row(row);
  const auto col = line.find(text.toStdString());
  QVERIFY2(col != std::string::npos, line.c_str());
  for (std::size_t i = 0; i < static_cast<std::size_t>(text.size()); ++i) {
    const ScreenCell cell = s.Form().Grid().With(
        [&](const ScreenGrid& grid) { return grid.Cell(static_cast<int>(col + i), row); });
    QCOMPARE(cell.Style, StyleSet{style});
    QCOMPARE(cell.Fg, Colour{fg});
    QCOMPARE(cell.Bg, Colour{bg});
  }
}

void TargetSimE2eTest::singleFileArrivesByteExact() {
  Session s;
  const std::string data = BinaryContent(3000, 1);
  WriteText(s.Dir() / "data.bin", data);
  s.chosen = QtPath(s.Dir() / "data.bin");
  s.Form().Transfers().DateiSendeButtonClick();
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("Ende des Empfangs: DATA.BIN, 3072 Bytes"),
                           kUploadTimeoutMs);
  QVERIFY(StoredAs(s.Sim().StoreDir() / "DATA.BIN", data));
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("DATA.BIN ..fertig"), kScreenTimeoutMs);
  QVERIFY(s.Errors().isEmpty());
}

void TargetSimE2eTest::packageEntriesArriveByteExact() {
  Session s;
  const std::pair<std::string, std::string> entries[] = {{"ONE.BIN", BinaryContent(200, 2)},
                                                         {"TWO.COM", BinaryContent(1000, 3)},
                                                         {"THREE.DAT", BinaryContent(129, 4)}};
  std::string package;
  for (const auto& [name, data] : entries) package += PackageEntry(name, data);
  WriteText(s.Dir() / "set.pkg", package);
  s.chosen = QtPath(s.Dir() / "set.pkg");

  s.Form().Transfers().SendePKGButtonClick();
  QCOMPARE(s.Status(), QString("3 Dateien in Pkg-Datei"));
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("Ende des Empfangs: THREE.DAT"), kUploadTimeoutMs);
  for (const auto& [name, data] : entries) {
    QVERIFY2(StoredAs(s.Sim().StoreDir() / name, data), name.c_str());
  }
  QCOMPARE(s.Form().Session().Upload().FilesLeft(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("THREE.DAT ..fertig"), kScreenTimeoutMs);
}

// Line noise: a stray byte typed between two block lines turns the next one into a line the
// receiver cannot parse. The window's own upload runs unchanged, so what is tested is how it
// takes the receiver's error: it stops at once, sends no end line, and nothing is stored.
void TargetSimE2eTest::corruptedBlockStopsUpload() {
  Session s;
  WriteText(s.Dir() / "big.bin", BinaryContent(20 * kBlockBytes, 5));
  s.chosen = QtPath(s.Dir() / "big.bin");
  s.Form().Transfers().DateiSendeButtonClick();
  // A block goes each tick while the receiver keeps up, so any count between first and last
  // is a moment to strike; waiting for one exact count could miss it between two polls.
  const auto& upload = s.Form().Session().Upload();
  QTRY_VERIFY_WITH_TIMEOUT(upload.BlocksLeft() > 0 && upload.BlocksLeft() < 20, kScreenTimeoutMs);
  s.Form().ComPort().Send("X");  // lands in or in front of a later block

  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("ERR: Blockformat"), kScreenTimeoutMs);
  QTRY_VERIFY_WITH_TIMEOUT(s.Status().startsWith("BIG.BIN ..abgebrochen: ERR: Blockformat"),
                           kScreenTimeoutMs);
  QTest::qWait(kFewTicksMs);
  QVERIFY2(!s.ScreenHas("Unknown command"), s.Screen().c_str());  // no end line, no block
  QCOMPARE(s.Form().Session().Upload().BlocksLeft(), 0);
  QVERIFY(!std::filesystem::exists(s.Sim().StoreDir() / "BIG.BIN"));
}

// 512 blocks take about 26 s at one block per display tick, too long for every run; set
// MARLIN_E2E_THROUGHPUT=1 to measure.
// A 40-line listing pasted into a target whose output runs at a real 9600-baud line's speed:
// every line arrives intact and in order, paced by the target's echo. The time it took is
// printed against the line's own bound.
void TargetSimE2eTest::pastedListingArrivesLineByLineAt9600() {
  constexpr int kLines = 40;
  constexpr double kBaud = 9600;
  Session s({"--pace", "9600"});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  s.Type("ENTER LIST.BAS");
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("ENTER LIST.BAS: lines"), kScreenTimeoutMs);

  QString listing;
  std::string stored;
  for (int i = 1; i <= kLines; ++i) {
    const QString line =
        QString("%1 PRINT \"Zeile %2: Gr\u00FC\u00DFe, 0123456789\"").arg(i * 10).arg(i);
    listing += line + "\n";
    stored += line.toLatin1().toStdString() + "\n";
  }
  QGuiApplication::clipboard()->setText(listing + ".\n");
  QElapsedTimer clock;
  clock.start();
  for (QAction* action : s.Form().DisplaySelection().ContextMenu().actions()) {
    if (action->text() == QStringLiteral("Einfügen")) action->trigger();
  }
  const auto& typing = s.Form().Session().CurrentTyping();
  QVERIFY(typing.Running());
  QTRY_VERIFY_WITH_TIMEOUT(!typing.Running(), kUploadTimeoutMs);
  const qint64 tookMs = clock.elapsed();
  const Typist& typist = s.Form().Session().CurrentTyping().CurrentTypist();
  const std::size_t bytes = typist.Total();
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("ENTER stored LIST.BAS"), kScreenTimeoutMs);
  QCOMPARE(ReadText(s.Sim().StoreDir() / "LIST.BAS"), stored);
  QCOMPARE(s.Status(), QString("Getippt: %1 Zeichen").arg(bytes));

  const double boundMs = 1000.0 * static_cast<double>(bytes) * TComPort::kBitsPerByte / kBaud;
  qInfo(
      "pasted %zu bytes in %lld ms; the line carries them one way in %.0f ms, out and echoed "
      "back in %.0f ms; %zu of them went on a time-out",
      bytes, static_cast<long long>(tookMs), boundMs, 2 * boundMs, typist.TimedOut());
}

void TargetSimE2eTest::upload64KiBFigure() {
  if (qEnvironmentVariableIsEmpty("MARLIN_E2E_THROUGHPUT")) {
    QSKIP("set MARLIN_E2E_THROUGHPUT=1 to measure a 64 KiB upload");
  }
  constexpr std::size_t kSize = 64 * 1024;
  constexpr int kBlocks = kSize / kBlockBytes;
  Session s;
  const std::string data = BinaryContent(kSize, 6);
  WriteText(s.Dir() / "big.bin", data);
  s.chosen = QtPath(s.Dir() / "big.bin");
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);

  QElapsedTimer clock;
  clock.start();
  s.Form().Transfers().DateiSendeButtonClick();
  QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("Ende des Empfangs: BIG.BIN"), kUploadTimeoutMs);
  const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
  QVERIFY(StoredAs(s.Sim().StoreDir() / "BIG.BIN", data));
  qInfo("64 KiB upload: %d blocks in %.2f s, %.1f blocks/s, %.0f bytes/s", kBlocks, seconds,
        kBlocks / seconds, static_cast<double>(kSize) / seconds);
}

// Asked to end by the system (SIGTERM) or by the terminal it was started from going away
// (SIGHUP), the program closes its window as the user would: the settings are written back
// (the font height 0 read at start-up is stored as 8) and the log is closed.
void TargetSimE2eTest::programStartsAttachesAndStopsOnSignal_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGHUP") << SIGHUP;
}

void TargetSimE2eTest::programStartsAttachesAndStopsOnSignal() {
  QFETCH(int, signal);
  TempDataDir dir;
  const std::filesystem::path program = dir.Path() / "marlin";
  std::filesystem::copy_file(MARLIN_PROGRAM_PATH, program);
  WriteText(dir.Path() / "default.cfp", "FHOEHE  0\r\n");
  TargetSim sim(dir.Path());

  QProcess marlin;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  marlin.setProcessEnvironment(env);
  marlin.start(QtPath(program), {});
  QVERIFY2(marlin.waitForStarted(kScreenTimeoutMs), qPrintable(marlin.errorString()));
  QTRY_VERIFY_WITH_TIMEOUT(HoldsDevice(marlin.processId(), sim.Device()), kScreenTimeoutMs);

  QCOMPARE(::kill(static_cast<pid_t>(marlin.processId()), signal), 0);
  QVERIFY(marlin.waitForFinished(kScreenTimeoutMs));
  QCOMPARE(marlin.exitStatus(), QProcess::NormalExit);
  QCOMPARE(marlin.exitCode(), 0);
  const std::string settings = ReadText(dir.Path() / "default.cfp");
  QVERIFY2(settings.find("COM     1\r\n") != std::string::npos, settings.c_str());
  QVERIFY2(settings.find("FHOEHE  8\r\n") != std::string::npos, settings.c_str());
  QVERIFY(std::filesystem::exists(dir.Path() / "Logfile.txt"));
}

QTEST_MAIN(TargetSimE2eTest)
#include "target_sim_e2e_test.moc"
