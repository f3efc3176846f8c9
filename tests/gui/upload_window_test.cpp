// The window's upload pump against a receiver played by the test at the line's far end.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "tests/gui/WindowRig.h"
#include "tests/support/FileBytes.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBlockLine = kBlockLineLength;
// Three blocks, so that one released block still leaves one to go.
constexpr std::size_t kThreeBlocks = 300;
const std::string kCommandLine = "A:HEXIN  UP.BIN\r";
const std::string kEndLine = " ZZZ \r";

void WriteFile(const std::filesystem::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  WriteText(path, bytes);
}

// The window on COM 1; the test answers its file dialog and plays the target.
class Rig : public WindowOnPty {
 public:
  Rig() {
    Start({.openDialog =
               [this](QFileDialog& dialog) {
                 suffixes << dialog.defaultSuffix();
                 return runDialog ? runDialog(dialog) : chosen;
               },
           .readSlice = 5ms,
           .turnAfterTicks = true});
  }

  std::optional<QString> chosen;
  QStringList suffixes;
  // Runs the dialog itself instead of answering for it.
  std::function<std::optional<QString>(QFileDialog&)> runDialog;
};

// Starts the upload of a three-block file and takes the command line and the first block.
void StartThreeBlocks(Rig& rig) {
  const auto file = rig.Dir() / "up.bin";
  WriteFile(file, kThreeBlocks);
  rig.chosen = QtPath(file);
  rig.Form().Transfers().DateiSendeButtonClick();
  const std::string first = rig.Sent(kCommandLine.size() + kBlockLine);
  QCOMPARE(first.substr(0, kCommandLine.size()), kCommandLine);
  QCOMPARE(first.size(), kCommandLine.size() + kBlockLine);
  QVERIFY(first.substr(kCommandLine.size()).starts_with("   {"));
  QVERIFY(first.ends_with("\r"));
  QCOMPARE(rig.Form().Session().Upload().BlocksLeft(), 2);
}

}  // namespace

class UploadWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }
  void replyReleasesAtMostOneBlock_data();
  void replyReleasesAtMostOneBlock();
  void endLineFollowsTheAnswerToTheLastBlock();
  void tooLargeFileIsSaidSo_data();
  void tooLargeFileIsSaidSo();
  void answerBeforeFirstBlockReleasesNothing();
  void packageSuffixStaysForFileDialog();
  void typedPathLeavesNoPopupBehind();
  void unreadableFileIsReportedAndNothingSent_data();
  void unreadableFileIsReportedAndNothingSent();
  void controlByteInNameIsRefused_data();
  void controlByteInNameIsRefused();
  void keysDuringAnUploadAreDroppedAndEscapeCancels();
};

void UploadWindowTest::replyReleasesAtMostOneBlock_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<int>("blocksLeft");  // 1: one block released; 2: none; 0: aborted
  QTest::newRow("bare marker") << QByteArray("..Q\r") << 1;
  QTest::newRow("receiver's line") << QByteArray("Block 1 ok ..Q\r\n") << 1;
  QTest::newRow("..Q wins over ERR:") << QByteArray("ERR: ..Q\r\n") << 1;
  QTest::newRow("end reported before the last block") << QByteArray("Ende des Empfangs\r\n") << 0;
  QTest::newRow("line not ended") << QByteArray("Block 1 ok ..Q") << 2;
  QTest::newRow("line feed ends no line") << QByteArray("..Q\n") << 2;
  QTest::newRow("error") << QByteArray("ERR: Pruefsumme\r\n") << 0;
}

void UploadWindowTest::replyReleasesAtMostOneBlock() {
  QFETCH(QByteArray, reply);
  QFETCH(int, blocksLeft);
  Rig rig;
  StartThreeBlocks(rig);
  if (QTest::currentTestFailed()) return;

  rig.Receive(reply.toStdString());
  if (blocksLeft == 1) {
    const std::string block = rig.Sent(kBlockLine);
    QCOMPARE(block.size(), kBlockLine);
    QVERIFY(block.starts_with("   {"));
  }
  if (blocksLeft == 0) {
    QTRY_COMPARE_WITH_TIMEOUT(rig.Form().Session().Upload().BlocksLeft(), 0,
                              std::chrono::milliseconds(kArrival).count());
  }
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Form().Session().Upload().BlocksLeft(), blocksLeft);

  if (blocksLeft == 0) {
    // An aborted upload stays aborted: a late request sends neither a block nor the end line.
    rig.Receive("..Q\r");
    QCOMPARE(rig.Unexpected(), std::string());
    QCOMPARE(rig.Form().Session().Upload().CurrentFileName(), std::string("UP.BIN"));
  }
}

// The end line waits for the receiver to take the last block, and the upload is done only
// when the receiver reports the end.
void UploadWindowTest::endLineFollowsTheAnswerToTheLastBlock() {
  Rig rig;
  StartThreeBlocks(rig);
  if (QTest::currentTestFailed()) return;
  rig.Receive("..Q\r");
  QCOMPARE(rig.Sent(kBlockLine).size(), kBlockLine);
  rig.Receive("..Q\r");
  QCOMPARE(rig.Sent(kBlockLine).size(), kBlockLine);
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Status(), QString("UP.BIN noch 0 Blocks"));
  rig.Receive("..Q\r");
  QCOMPARE(rig.Sent(kEndLine.size()), kEndLine);
  QCOMPARE(rig.Status(), QString("UP.BIN ..wird gespeichert"));
  rig.Receive("Ende des Empfangs: UP.BIN, 384 Bytes\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("UP.BIN ..fertig"),
                            std::chrono::milliseconds(kArrival).count());
  QCOMPARE(rig.Unexpected(), std::string());
}

void UploadWindowTest::tooLargeFileIsSaidSo_data() {
  QTest::addColumn<bool>("package");
  QTest::newRow("file") << false;
  QTest::newRow("package") << true;
}

void UploadWindowTest::tooLargeFileIsSaidSo() {
  QFETCH(bool, package);
  Rig rig;
  const auto file = rig.Dir() / "huge.bin";
  WriteFile(file, kTransferBufferSize + 1);
  rig.chosen = QtPath(file);
  package ? rig.Form().Transfers().SendePKGButtonClick()
          : rig.Form().Transfers().DateiSendeButtonClick();
  QCOMPARE(rig.Status(), QString::fromUtf8("HUGE.BIN ..zu groß, höchstens 1048576 Bytes"));
  QCOMPARE(rig.Unexpected(), std::string());
}

// A "..Q" that the window has taken in before the first block went out (a late answer to an
// earlier upload, or the receiver answering the command line) must not count as the answer
// to block 1. The reply is made to arrive before the click, where the test can wait for the
// worker to have taken it; the pause after the command line leaves it in the same state.
void UploadWindowTest::answerBeforeFirstBlockReleasesNothing() {
  Rig rig;
  rig.Receive("..Q\r\n");
  QVERIFY(rig.Screen().starts_with("..Q"));

  StartThreeBlocks(rig);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Form().Session().Upload().BlocksLeft(), 2);
}

void UploadWindowTest::packageSuffixStaysForFileDialog() {
  Rig rig;
  rig.Form().Transfers().DateiSendeButtonClick();
  rig.Form().Transfers().SendePKGButtonClick();  // cancelled
  rig.Form().Transfers().DateiSendeButtonClick();
  QCOMPARE(rig.suffixes, QStringList({"", "pkg", "pkg"}));
  QCOMPARE(rig.Form().OpenDialog().defaultSuffix(), QString("pkg"));
  QCOMPARE(rig.Unexpected(), std::string());
  QVERIFY(rig.Errors().isEmpty());
}

// The user types the file's path into the dialog, whose name field offers completions, and
// confirms with Enter: the next key typed goes to the target.
void UploadWindowTest::typedPathLeavesNoPopupBehind() {
  Rig rig;
  rig.Form().show();
  const auto file = rig.Dir() / "typed.bin";
  WriteFile(file, 10);
  rig.runDialog = [&](QFileDialog& dialog) -> std::optional<QString> {
    QTimer::singleShot(0, &dialog, [&] {
      auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name != nullptr);
      // Completions pop up only for the field that has the focus.
      dialog.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      name->setFocus();
      QTest::keyClicks(name, QtPath(file));
      QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);  // the completions
      QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
      if (dialog.isVisible()) QTest::keyClick(name, Qt::Key_Return);
    });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  rig.Form().Transfers().DateiSendeButtonClick();
  const std::string command = "A:HEXIN  TYPED.BIN\r";
  QCOMPARE(rig.Sent(command.size()), command);
  QCOMPARE(QApplication::activePopupWidget(), nullptr);
  QVERIFY(rig.Sent(kBlockLine).starts_with("   {"));
  QCOMPARE(QApplication::activeWindow(), &rig.Form());
  // Keys wait for the upload's end.
  rig.Receive("..Q\r\n");
  QCOMPARE(rig.Sent(kEndLine.size()), kEndLine);
  rig.Receive("Ende des Empfangs\r\n");
  QTRY_VERIFY(!rig.Form().Session().Upload().Busy());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_H);
  QCOMPARE(rig.Sent(1), std::string("h"));
}

void UploadWindowTest::unreadableFileIsReportedAndNothingSent_data() {
  QTest::addColumn<bool>("package");
  QTest::addColumn<bool>("directory");  // else a path whose file is gone by the time it is read
  QTest::newRow("file: directory") << false << true;
  QTest::newRow("file: vanished") << false << false;
  QTest::newRow("package: directory") << true << true;
  QTest::newRow("package: vanished") << true << false;
}

void UploadWindowTest::unreadableFileIsReportedAndNothingSent() {
  QFETCH(bool, package);
  QFETCH(bool, directory);
  Rig rig;
  const auto path = rig.Dir() / "picked.pkg";
  if (directory) std::filesystem::create_directory(path);
  rig.chosen = QtPath(path);
  if (package) {
    rig.Form().Transfers().SendePKGButtonClick();
  } else {
    rig.Form().Transfers().DateiSendeButtonClick();
  }
  QCOMPARE(rig.Errors().size(), 1);
  QVERIFY2(rig.Errors().front().contains("picked.pkg"), qPrintable(rig.Errors().front()));
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Form().Session().Upload().BlocksLeft(), 0);
  QCOMPARE(rig.Form().Session().Upload().FilesLeft(), 0);
}

void UploadWindowTest::controlByteInNameIsRefused_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QString>("status");
  const QString refused = QString::fromLatin1(" ..ung\xFCltiger Dateiname");
  QTest::newRow("SOH") << QByteArray(
                              "a\x01"
                              "b.bin")
                       << "A^AB.BIN" + refused;
  QTest::newRow("CR") << QByteArray("x\ry.bin") << "X^MY.BIN" + refused;
}

// A control byte in the name would end or edit the command line the target sees.
void UploadWindowTest::controlByteInNameIsRefused() {
  QFETCH(QByteArray, name);
  QFETCH(QString, status);
  Rig rig;
  const auto file = rig.Dir() / name.toStdString();
  WriteFile(file, kThreeBlocks);
  rig.chosen = QtPath(file);
  rig.Form().Transfers().DateiSendeButtonClick();
  QCOMPARE(rig.Status(), status);
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Form().Session().Upload().BlocksLeft(), 0);
  QVERIFY(rig.Errors().isEmpty());
}

// A key pressed between block lines would corrupt the next one: keys wait for the upload,
// and Escape cancels it instead of reaching the target.
void UploadWindowTest::keysDuringAnUploadAreDroppedAndEscapeCancels() {
  Rig rig;
  StartThreeBlocks(rig);
  if (QTest::currentTestFailed()) return;
  QTest::keyClick(&rig.Form(), Qt::Key_X);
  QTest::keyClick(&rig.Form(), Qt::Key_Return);
  QCOMPARE(rig.Unexpected(), std::string());
  QCOMPARE(rig.Status(), QString::fromUtf8("Taste verworfen: Esc bricht die Übertragung ab"));
  QTest::keyClick(&rig.Form(), Qt::Key_Escape);
  QVERIFY2(rig.Status().startsWith("UP.BIN ..abgebrochen"), qPrintable(rig.Status()));
  // What the cancel sent is on the line already; the Escape is not among it.
  QCOMPARE(rig.Sent(kBlockLine, kPollSlice).find('\x1b'), std::string::npos);
}

QTEST_MAIN(UploadWindowTest)
#include "upload_window_test.moc"
