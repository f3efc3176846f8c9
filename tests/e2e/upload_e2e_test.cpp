// Uploads through the real window against the real simulated target, whose receiver fails
// in the ways a real one does: it rejects a block, falls silent, takes its time to store a
// file, or stops taking bytes from the line.

#include <QApplication>
#include <QTimer>
#include <vector>

#include "tests/e2e/E2eSupport.h"

using namespace marlin;
using namespace marlin::test;

namespace {

constexpr int kScreenTimeoutMs = 10000;
// Room for a few hundred blocks at one per display tick on a busy machine.
constexpr int kUploadTimeoutMs = 120000;
// Past the receiver's time-out (a little over 5 s at 9600 baud) on a busy machine.
constexpr int kTimeoutSeenMs = 30000;
constexpr int kFewTicksMs = 300;

const QString kAskAbort = QString::fromUtf8("Übertragung läuft – abbrechen?");

// A file long enough to be still running while the test acts on it.
constexpr std::size_t kLongFile = 150 * kBlockBytes;

struct NamedFile {
  std::string name;
  std::string data;
};

std::string PackageOf(const std::vector<NamedFile>& files) {
  std::string package;
  for (const auto& [name, data] : files) package += PackageEntry(name, data);
  return package;
}

// Picks the file in the dialog and presses the button.
void Choose(Session& s, const std::string& name, const std::string& content, bool package) {
  WriteText(s.Dir() / name, content);
  s.chosen = QtPath(s.Dir() / name);
  package ? s.Form().Transfers().SendePKGButtonClick()
          : s.Form().Transfers().DateiSendeButtonClick();
}

// Counts the runs of a 10 ms timer: an event loop blocked for a while runs it once when it
// gets back, a live one again and again.
// Far fewer runs than the stall's seconds give a live loop, far more than a blocked one.
constexpr int kLiveLoopRuns = 20;

class LoopCounter {
 public:
  LoopCounter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { ++runs_; });
    timer_.start(10);
  }
  int Runs() const { return runs_; }

 private:
  QTimer timer_;
  int runs_ = 0;
};

}  // namespace

class UploadE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void rejectedBlockFailsVisibly_data();
  void rejectedBlockFailsVisibly();
  void packageStopsAtRejectedEntry();
  void slowStoringReceiverGetsEveryEntry();
  void silentReceiverTimesOut_data();
  void silentReceiverTimesOut();
  void choiceDuringUpload_data();
  void choiceDuringUpload();
  void emptyEntryStopsChainWithAWord();
  void receiverAnsweringTwiceStillEndsFertig();
  void rejectedCommandLineFailsWithTheReceiversLine();
  void slowStoreEndsFertig();
  void cancelLeavesTheStoredFileAlone();
  void stalledLineFailsUploadWindowStaysLive();
};

void UploadE2eTest::rejectedBlockFailsVisibly_data() {
  QTest::addColumn<int>("size");
  QTest::addColumn<int>("rejected");
  QTest::newRow("1-block file") << 100 << 1;
  QTest::newRow("last of three") << 300 << 3;
  QTest::newRow("first of three") << 300 << 1;
}

void UploadE2eTest::rejectedBlockFailsVisibly() {
  QFETCH(int, size);
  QFETCH(int, rejected);
  Session s({"--reject-block", QString::number(rejected)});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "f.bin", BinaryContent(static_cast<std::size_t>(size), 1), false);
  const QString failed =
      "F.BIN ..abgebrochen: ERR: Block " + QString::number(rejected) + " abgelehnt";
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), failed, kScreenTimeoutMs);
  QTest::qWait(kFewTicksMs);
  QCOMPARE(s.Status(), failed);
  QVERIFY2(!s.ScreenHas("Unknown command"), s.Screen().c_str());  // no end line after ERR
  QVERIFY(!std::filesystem::exists(s.Sim().StoreDir() / "F.BIN"));
}

void UploadE2eTest::packageStopsAtRejectedEntry() {
  Session s({"--reject-block", "2"});
  const std::vector<NamedFile> files = {{"ONE.BIN", BinaryContent(100, 2)},
                                        {"TWO.BIN", BinaryContent(300, 3)},
                                        {"THREE.BIN", BinaryContent(100, 4)}};
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "set.pkg", PackageOf(files), true);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("TWO.BIN ..abgebrochen: ERR: Block 2 abgelehnt"),
                            kUploadTimeoutMs);
  QTest::qWait(kFewTicksMs);
  QVERIFY(StoredAs(s.Sim().StoreDir() / "ONE.BIN", files[0].data));
  QVERIFY(!std::filesystem::exists(s.Sim().StoreDir() / "TWO.BIN"));
  QVERIFY(!std::filesystem::exists(s.Sim().StoreDir() / "THREE.BIN"));
  QCOMPARE(s.Form().Session().Upload().FilesLeft(), 0);
  QCOMPARE(s.Status(), QString("TWO.BIN ..abgebrochen: ERR: Block 2 abgelehnt"));
}

// The receiver drops what arrives while it stores a file, so each entry may start only
// after the receiver has reported the end of the one before.
void UploadE2eTest::slowStoringReceiverGetsEveryEntry() {
  Session s({"--store-delay", "1500"});
  const std::vector<NamedFile> files = {{"ONE.BIN", BinaryContent(200, 5)},
                                        {"TWO.BIN", BinaryContent(1000, 6)},
                                        {"THREE.BIN", BinaryContent(129, 7)}};
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "set.pkg", PackageOf(files), true);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("THREE.BIN ..fertig"), kUploadTimeoutMs);
  for (const auto& [name, data] : files) {
    QVERIFY2(StoredAs(s.Sim().StoreDir() / name, data), name.c_str());
  }
  QCOMPARE(s.Form().Session().Upload().FilesLeft(), 0);
}

void UploadE2eTest::silentReceiverTimesOut_data() {
  QTest::addColumn<int>("silentAfter");
  QTest::newRow("no answer to a block") << 1;
  QTest::newRow("no report of the end") << 3;
}

void UploadE2eTest::silentReceiverTimesOut() {
  QFETCH(int, silentAfter);
  Session s({"--silent-after", QString::number(silentAfter)});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "f.bin", BinaryContent(300, 8), false);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("F.BIN ..keine Antwort"), kTimeoutSeenMs);
}

// A second choice while a long upload runs: the window asks before it ends the upload, and
// a choice with nothing to send leaves the upload alone without asking.
void UploadE2eTest::choiceDuringUpload_data() {
  QTest::addColumn<bool>("package");
  QTest::addColumn<QByteArray>("content");  // "missing" for a file that is not there
  QTest::addColumn<bool>("yes");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<QString>("status");  // at the end
  const QByteArray good = QByteArray::fromStdString(BinaryContent(500, 9));
  const QByteArray broken = "A:DOWNLOAD X.COM\r\nU\r\n:0G>00\r\n";
  const QByteArray tooLarge(1'048'577, 'x');
  QTest::newRow("file, yes") << false << good << true << true << "SECOND.BIN ..fertig";
  QTest::newRow("file, no") << false << good << false << true << "BIG.BIN ..fertig";
  QTest::newRow("empty file") << false << QByteArray() << true << false << "BIG.BIN ..fertig";
  QTest::newRow("missing file") << false << QByteArray("missing") << true << false
                                << "BIG.BIN ..fertig";
  QTest::newRow("file too large") << false << tooLarge << true << false << "BIG.BIN ..fertig";
  QTest::newRow("broken package, yes") << true << broken << true << true << "Fehler in Pkg-Datei";
  QTest::newRow("broken package, no") << true << broken << false << true << "BIG.BIN ..fertig";
  QTest::newRow("package without entries")
      << true << QByteArray("no entries") << true << false << "BIG.BIN ..fertig";
}

void UploadE2eTest::choiceDuringUpload() {
  QFETCH(bool, package);
  QFETCH(QByteArray, content);
  QFETCH(bool, yes);
  QFETCH(bool, asked);
  QFETCH(QString, status);
  Session s;
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  const std::string big = BinaryContent(kLongFile, 10);
  Choose(s, "big.bin", big, false);
  QTRY_VERIFY_WITH_TIMEOUT(s.Status().startsWith("BIG.BIN noch 14"), kUploadTimeoutMs);

  s.answer = yes;
  const std::string name = package ? "second.pkg" : "second.bin";
  if (content == "missing") {
    s.chosen = QtPath(s.Dir() / name);
    s.Form().Transfers().DateiSendeButtonClick();
    QCOMPARE(s.Errors().size(), 1);
  } else {
    Choose(s, name, content.toStdString(), package);
  }
  QCOMPARE(s.asked, asked ? QStringList{kAskAbort} : QStringList{});

  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), status, kUploadTimeoutMs);
  const auto stored = s.Sim().StoreDir() / "BIG.BIN";
  if (asked && yes) {
    // Cut short with a line the receiver rejects: it drops the file instead of storing it.
    QTRY_VERIFY_WITH_TIMEOUT(s.ScreenHas("ERR: "), kScreenTimeoutMs);
    QVERIFY(!std::filesystem::exists(stored));
  } else {
    QVERIFY(StoredAs(stored, big));
  }
  if (status == "SECOND.BIN ..fertig") {
    QVERIFY(StoredAs(s.Sim().StoreDir() / "SECOND.BIN", content.toStdString()));
  }
}

// An entry without data stops the chain and says so; a single file sent afterwards is sent
// as a file, not read on as the rest of the package.
void UploadE2eTest::emptyEntryStopsChainWithAWord() {
  Session s;
  const std::vector<NamedFile> files = {{"ONE.BIN", BinaryContent(100, 11)},
                                        {"EMPTY.BIN", {}},
                                        {"THREE.BIN", BinaryContent(100, 12)}};
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "set.pkg", PackageOf(files), true);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("EMPTY.BIN ..abgebrochen: nichts zu senden"),
                            kUploadTimeoutMs);
  QVERIFY(StoredAs(s.Sim().StoreDir() / "ONE.BIN", files[0].data));
  QCOMPARE(s.Form().Session().Upload().FilesLeft(), 0);

  const std::string single = BinaryContent(300, 13);
  Choose(s, "single.bin", single, false);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("SINGLE.BIN ..fertig"), kUploadTimeoutMs);
  QTest::qWait(kFewTicksMs);
  QCOMPARE(s.Status(), QString("SINGLE.BIN ..fertig"));
  QVERIFY(StoredAs(s.Sim().StoreDir() / "SINGLE.BIN", single));
  QVERIFY(!std::filesystem::exists(s.Sim().StoreDir() / "THREE.BIN"));
  QVERIFY(s.asked.isEmpty());
}

// The far end stops taking bytes in the middle of an upload, as a line whose flow control
// is held off. The window keeps running its event loop throughout the seconds the line
// takes to count as blocked.
void UploadE2eTest::stalledLineFailsUploadWindowStaysLive() {
  Session s({"--stall-after", "2"});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "f.bin", BinaryContent(5 * kBlockBytes, 14), false);
  QTRY_VERIFY_WITH_TIMEOUT(s.Form().Session().Backlog() > 0, kTimeoutSeenMs);
  const LoopCounter loop;
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("F.BIN ..Leitung blockiert"), kTimeoutSeenMs);
  QVERIFY2(loop.Runs() >= kLiveLoopRuns, qPrintable(QString::number(loop.Runs())));

  QTest::keyClick(&s.Form(), Qt::Key_A);
  QCOMPARE(s.Status(), QString(" ..Leitung blockiert"));
  s.Form().close();
  QVERIFY(!s.Form().isVisible());
}

// Each block answered again 120 ms later: the late answers neither hide the report of the
// end nor cost a block.
void UploadE2eTest::receiverAnsweringTwiceStillEndsFertig() {
  Session s({"--answer-twice", "120"});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  const std::string data = BinaryContent(6 * kBlockBytes, 15);
  Choose(s, "t.bin", data, false);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("T.BIN ..fertig"), kUploadTimeoutMs);
  // The last block's second answer comes after the report of the end.
  QTRY_VERIFY_WITH_TIMEOUT(s.Screen().rfind("Block 6 ok ..Q") > s.Screen().find("Ende des"),
                           kScreenTimeoutMs);
  QCOMPARE(s.Status(), QString("T.BIN ..fertig"));
  QVERIFY(StoredAs(s.Sim().StoreDir() / "T.BIN", data));
}

// The receiver refuses the file at its command line: no block is typed at the prompt that
// follows, and the status gives the receiver's reason.
void UploadE2eTest::rejectedCommandLineFailsWithTheReceiversLine() {
  Session s({"--disk-full"});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "f.bin", BinaryContent(300, 16), false);
  const QString failed("F.BIN ..abgebrochen: ERR: Diskette voll");
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), failed, kScreenTimeoutMs);
  QTest::qWait(kFewTicksMs);
  QCOMPARE(s.Status(), failed);
  QVERIFY2(!s.ScreenHas("Unknown command"), s.Screen().c_str());
}

// Storing takes longer than a block's answer may: the status says so while it waits, and the
// report of the end makes it "..fertig".
void UploadE2eTest::slowStoreEndsFertig() {
  Session s({"--store-delay", "6000"});
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  const std::string data = BinaryContent(300, 17);
  Choose(s, "f.bin", data, false);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("F.BIN ..wird gespeichert"), kUploadTimeoutMs);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("F.BIN ..fertig"), kTimeoutSeenMs);
  QVERIFY(StoredAs(s.Sim().StoreDir() / "F.BIN", data));
}

// The target holds a good FIRST.BIN; a new upload of it is cut short for another file. The
// receiver must drop the cut file, not store it over the good one.
void UploadE2eTest::cancelLeavesTheStoredFileAlone() {
  Session s;
  const std::string good = BinaryContent(3 * kBlockBytes, 18);
  std::filesystem::create_directories(s.Sim().StoreDir());
  WriteText(s.Sim().StoreDir() / "FIRST.BIN", good);
  QTRY_VERIFY_WITH_TIMEOUT(s.PromptOn(4), kScreenTimeoutMs);
  Choose(s, "first.bin", BinaryContent(kLongFile, 19), false);
  QTRY_VERIFY_WITH_TIMEOUT(s.Status().startsWith("FIRST.BIN noch 14"), kUploadTimeoutMs);
  s.answer = true;
  const std::string second = BinaryContent(200, 20);
  Choose(s, "second.bin", second, false);
  QTRY_COMPARE_WITH_TIMEOUT(s.Status(), QString("SECOND.BIN ..fertig"), kUploadTimeoutMs);
  QVERIFY(StoredAs(s.Sim().StoreDir() / "FIRST.BIN", good));
  QVERIFY(StoredAs(s.Sim().StoreDir() / "SECOND.BIN", second));
  QVERIFY2(!s.ScreenHas("Ende des Empfangs: FIRST.BIN"), s.Screen().c_str());
}

QTEST_MAIN(UploadE2eTest)
#include "upload_e2e_test.moc"
