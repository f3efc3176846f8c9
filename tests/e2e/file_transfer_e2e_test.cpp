// XMODEM, YMODEM and ZMODEM through the real window's context menu against the simulated
// target, and ZMODEM started by the target: the dialogs are answered by the test, the files
// and the status line are looked at.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include "tests/e2e/E2eSupport.h"
#include "transfer/XmodemFrame.h"

using namespace marlin;
using namespace marlin::test;

namespace {

constexpr int kTransferTimeoutMs = 30000;

// XMODEM keeps what was sent: the data and the 0x1A filling its last record.
std::string Records(std::string data) {
  const std::size_t record = xmodem::kShortData;
  data.resize((data.size() + record - 1) / record * record, static_cast<char>(xmodem::kPad));
  return data;
}

bool Holds(const std::filesystem::path& path, const std::string& data) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && ReadText(path) == data;
}

// The window on the simulator, whose transfer dialogs the test answers.
class Rig : public Session {
 public:
  Rig() {
    Window().runTransferDialog = [this](QFileDialog& dialog) -> std::optional<QStringList> {
      titles << dialog.windowTitle();
      modes << dialog.fileMode();
      saving << (dialog.acceptMode() == QFileDialog::AcceptSave);
      folders << dialog.directory().absolutePath();
      suggested << dialog.selectedFiles().value(0);
      auto* longBlocks = dialog.findChild<QCheckBox*>(TransferDialogs::kLongBlocksName);
      longBlocksOffered << (longBlocks != nullptr && longBlocks->isChecked());
      if (longBlocks != nullptr && chooseLongBlocks) longBlocks->setChecked(true);
      return picked;
    };
  }

  std::filesystem::path Store() const { return Sim().StoreDir(); }

  // The screen's context menu entry, as the user picks it.
  void Pick(const QString& entry) { Window().Action(entry).trigger(); }
  // Files dropped on the screen as a file manager drops them; the menu that asks how to send
  // them, open.
  QMenu* Drop(const std::vector<std::filesystem::path>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QtPath(file));
    mime.setUrls(urls);
    QWidget* display = &Window().Display();
    const QPointF at(100, 100);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(display, &enter);
    if (!enter.isAccepted()) return nullptr;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(display, &drop);
    auto* menu = Form().findChild<QMenu*>(TransferDialogs::kDropMenuName);
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
  }
  // Where a receive goes that nobody asked for, as a receive from the menu would have left it.
  void RememberReceiveFolder(const std::filesystem::path& folder) {
    QSettings stored(QtPath(Dir() / "Uebertragung.ini"), QSettings::IniFormat);
    stored.setValue("Ordner/empfangen", QtPath(folder));
  }
  bool StatusStartsWith(const QString& text) {
    return QTest::qWaitFor([&] { return Status().startsWith(text); }, kTransferTimeoutMs);
  }

  // The transfer dialogs' answer, and what each of them offered.
  std::optional<QStringList> picked;
  QStringList titles;
  QList<QFileDialog::FileMode> modes;
  QList<bool> saving;
  QStringList folders;            // where each dialog opened
  QStringList suggested;          // the file each dialog had selected
  QList<bool> longBlocksOffered;  // the XMODEM-1K box was there and ticked
  bool chooseLongBlocks = false;
};

}  // namespace

class FileTransferWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Terminal-Programm"); }

  // YSEND on the target, "YMODEM empfangen …" in the window: both files land in the chosen
  // folder, the one whose name is taken beside the old one; the screen shows none of it.
  void ymodemReceivesIntoAFolder() {
    Rig rig;
    std::filesystem::create_directories(rig.Store());
    const std::string one = BinaryContent(3000, 1);
    const std::string two = BinaryContent(700, 2);
    WriteText(rig.Store() / "ONE.BIN", one);
    WriteText(rig.Store() / "TWO.TXT", two);
    const auto folder = rig.Dir() / "in";
    std::filesystem::create_directories(folder);
    WriteText(folder / "TWO.TXT", "old");
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.Type("YSEND ONE.BIN TWO.TXT");
    rig.picked = QStringList{QtPath(folder)};
    rig.Pick(QString::fromUtf8("YMODEM empfangen …"));

    QVERIFY(rig.StatusStartsWith(QStringLiteral("YMODEM: 2 Dateien empfangen")));
    QVERIFY(rig.StatusStartsWith(QStringLiteral("YMODEM: 2 Dateien empfangen, 3.700 Bytes in ")));
    QVERIFY(rig.Status().endsWith(QStringLiteral("; TWO.TXT gespeichert als TWO(1).TXT")));
    QCOMPARE(rig.titles, QStringList{QString::fromUtf8("YMODEM: Ordner für empfangene Dateien")});
    QCOMPARE(rig.modes.front(), QFileDialog::Directory);
    QCOMPARE(ReadText(folder / "ONE.BIN"), one);
    QCOMPARE(ReadText(folder / "TWO(1).TXT"), two);
    QCOMPARE(ReadText(folder / "TWO.TXT"), std::string("old"));
  }

  // XRECV on the target, "XMODEM senden …" in the window: the sender waits for the
  // target's next request (its first went by while the user picked the file); keys meanwhile
  // are dropped, and Esc ends it on both sides.
  void xmodemSendWaitsAndEscCancelsBothSides() {
    Rig rig;
    const std::string data = BinaryContent(1000, 3);
    WriteText(rig.Dir() / "up.bin", data);
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.Type("XRECV UP.BIN");
    // The target's first request, shown on the screen: no transfer was running to take it.
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("XRECV UP.BIN"); }));
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("\nC "); }));
    rig.picked = QStringList{QtPath(rig.Dir() / "up.bin")};
    rig.Pick(QString::fromUtf8("XMODEM senden …"));

    QCOMPARE(rig.Status(), QStringLiteral("XMODEM: up.bin 0 von 1000 Bytes"));
    // The panel beside it has room for all of it.
    auto* panel = rig.Form().findChild<QWidget*>("TransferProgress");
    QVERIFY(QTest::qWaitFor([&] { return panel->isVisible(); }));
    QCOMPARE(panel->findChild<QProgressBar*>("TransferBar")->value(), 0);
    QVERIFY(panel->toolTip().startsWith(
        QString::fromUtf8("XMODEM senden: up.bin\n0 von 1.000 Bytes (0 %)\n")));
    QCOMPARE(rig.titles, QStringList{QStringLiteral("XMODEM: Datei senden")});
    QCOMPARE(rig.modes.front(), QFileDialog::ExistingFile);
    QTest::keyClick(&rig.Form(), Qt::Key_X);
    QCOMPARE(rig.Status(), QString::fromUtf8("Taste verworfen: Esc bricht die Übertragung ab"));
    QTest::keyClick(&rig.Form(), Qt::Key_Escape);
    QVERIFY(rig.StatusStartsWith(QStringLiteral("XMODEM abgebrochen: up.bin ")));
    QTest::qWait(100);  // a display tick hides the panel
    QVERIFY(!rig.Form().findChild<QWidget*>("TransferProgress")->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("XRECV von der Gegenseite abgebrochen"); },
                            kTransferTimeoutMs));
  }

  // XSEND on the target, "XMODEM empfangen …" in the window: a save dialog, and the file.
  void xmodemReceivesAFile() {
    Rig rig;
    std::filesystem::create_directories(rig.Store());
    const std::string data = BinaryContent(2000, 4);
    WriteText(rig.Store() / "DOWN.BIN", data);
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.Type("XSEND DOWN.BIN");
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("XSEND DOWN.BIN"); }));
    rig.picked = QStringList{QtPath(rig.Dir() / "down.bin")};
    rig.Pick(QString::fromUtf8("XMODEM empfangen …"));
    // The name the target's command line sends is suggested.
    QVERIFY2(rig.suggested.front().endsWith(QStringLiteral("/DOWN.BIN")),
             qPrintable(rig.suggested.front()));

    QVERIFY(rig.StatusStartsWith(QStringLiteral("XMODEM: down.bin empfangen")));
    QVERIFY(rig.StatusStartsWith(QStringLiteral("XMODEM: down.bin empfangen, 2.048 Bytes in ")));
    // The target's report after its last EOT shares a write with it, and is shown.
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("XSEND fertig"); }, kTransferTimeoutMs));
    QCOMPARE(rig.titles, QStringList{QStringLiteral("XMODEM: Empfangene Datei speichern unter")});
    QVERIFY(rig.saving.front());
    QCOMPARE(ReadText(rig.Dir() / "down.bin"), Records(data));
  }

  // Each direction opens where it was last used, across restarts (a file in the data
  // directory), and the XMODEM-1K choice is kept.
  void foldersAndTheLongBlocksChoiceAreRemembered() {
    Rig rig;
    const auto sendFolder = rig.Dir() / "out";
    std::filesystem::create_directories(sendFolder);
    WriteText(sendFolder / "up.bin", BinaryContent(300, 7));
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.picked = QStringList{QtPath(sendFolder / "up.bin")};
    rig.chooseLongBlocks = true;
    rig.Pick(QString::fromUtf8("XMODEM senden …"));
    QVERIFY(rig.Form().Session().FileTransferRunning());
    QTest::keyClick(&rig.Form(), Qt::Key_Escape);
    QVERIFY(rig.StatusStartsWith(QStringLiteral("XMODEM abgebrochen: up.bin ")));

    rig.picked = std::nullopt;
    rig.chooseLongBlocks = false;
    rig.Pick(QString::fromUtf8("XMODEM senden …"));
    rig.Pick(QString::fromUtf8("YMODEM empfangen …"));
    QCOMPARE(rig.folders.size(), 3);
    QCOMPARE(rig.folders[1], QtPath(sendFolder));
    QCOMPARE(rig.longBlocksOffered, (QList<bool>{false, true, false}));
    QVERIFY(rig.folders[2] != rig.folders[1]);
    const std::string stored = ReadText(rig.Dir() / "Uebertragung.ini");
    QVERIFY(QString::fromStdString(stored).contains(QtPath(sendFolder)));
  }

  // YRECV on the target, "YMODEM senden …" with two files: both arrive whole.
  void ymodemSendsFiles() {
    Rig rig;
    const std::string a = BinaryContent(1500, 5);
    const std::string b = BinaryContent(10, 6);
    WriteText(rig.Dir() / "A.BIN", a);
    WriteText(rig.Dir() / "B.TXT", b);
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.Type("YRECV");
    rig.picked = QStringList{QtPath(rig.Dir() / "A.BIN"), QtPath(rig.Dir() / "B.TXT")};
    rig.Pick(QString::fromUtf8("YMODEM senden …"));

    QVERIFY(rig.StatusStartsWith(QStringLiteral("YMODEM: 2 Dateien gesendet")));
    QCOMPARE(rig.titles, QStringList{QStringLiteral("YMODEM: Dateien senden")});
    QCOMPARE(rig.modes.front(), QFileDialog::ExistingFiles);
    QVERIFY(QTest::qWaitFor([&] { return Holds(rig.Store() / "A.BIN", a); }));
    QVERIFY(QTest::qWaitFor([&] { return Holds(rig.Store() / "B.TXT", b); }));
    // The target's report follows its last ACK at once, and is shown.
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("YRECV fertig"); }, kTransferTimeoutMs));
  }

  // ZSEND on the target: the window receives by itself into the folder last used for
  // receiving, says so, and the header that started it is not on the screen.
  void zmodemSenderOnTheTargetIsReceivedFrom() {
    Rig rig;
    std::filesystem::create_directories(rig.Store());
    const std::string one = BinaryContent(5000, 8);
    WriteText(rig.Store() / "ONE.BIN", one);
    const auto folder = rig.Dir() / "in";
    std::filesystem::create_directories(folder);
    rig.RememberReceiveFolder(folder);
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.Type("ZSEND ONE.BIN");

    QVERIFY(rig.StatusStartsWith(QStringLiteral("ZMODEM-Empfang automatisch gestartet")));
    QVERIFY(rig.StatusStartsWith(QStringLiteral("ZMODEM: 1 Datei empfangen, 5.000 Bytes")));
    QCOMPARE(ReadText(folder / "ONE.BIN"), one);
    QVERIFY(rig.titles.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("ZSEND fertig"); }, kTransferTimeoutMs));
    QVERIFY(!rig.ScreenHas("B00"));
  }

  // ZRECV on the target: the ZMODEM send dialog opens by itself; what is chosen arrives.
  // Declined, the target's receive is cancelled.
  void zmodemReceiverOnTheTargetIsOfferedFiles() {
    Rig rig;
    const std::string a = BinaryContent(2500, 9);
    WriteText(rig.Dir() / "A.BIN", a);
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    rig.picked = QStringList{QtPath(rig.Dir() / "A.BIN")};
    rig.Type("ZRECV");

    QVERIFY(rig.StatusStartsWith(QStringLiteral("ZMODEM: 1 Datei gesendet, 2.500 Bytes")));
    QCOMPARE(rig.titles, QStringList{QStringLiteral("ZMODEM: Dateien senden")});
    QVERIFY(QTest::qWaitFor([&] { return Holds(rig.Store() / "A.BIN", a); }));
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("ZRECV fertig"); }, kTransferTimeoutMs));

    rig.picked = std::nullopt;
    rig.Type("ZRECV");
    QVERIFY(rig.StatusStartsWith(QStringLiteral("ZMODEM: Senden abgelehnt")));
    QCOMPARE(rig.titles.size(), 2);
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("ZRECV von der Gegenseite abgebrochen"); },
                            kTransferTimeoutMs));
  }

  // Both switched off in the screen's menu: nothing starts, the header shows as text, and
  // the choice is kept for the next start.
  void zmodemStartsAreSwitchedOffInTheMenu() {
    Rig rig;
    std::filesystem::create_directories(rig.Store());
    WriteText(rig.Store() / "ONE.BIN", BinaryContent(100, 1));
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    auto* menu = rig.Form().findChild<QMenu*>("DisplayMenu");
    for (QAction* action : menu->actions()) {
      if (action->isCheckable() && action->text().startsWith("ZMODEM")) {
        QVERIFY(action->isChecked());
        action->trigger();
      }
    }
    rig.Type("ZSEND ONE.BIN");
    // The header's CR, then its LF with the high bit drawn over the first pad.
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("*B00000000000000"); }));
    // Five CAN in a row end the target's side.
    rig.Form().Session().Key(std::string(xmodem::kCancelBytes, xmodem::kCan));
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("ZSEND von der Gegenseite abgebrochen"); },
                            kTransferTimeoutMs));
    rig.Type("ZRECV");
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("*B01"); }));
    QTest::qWait(200);  // display ticks that would act on either
    QVERIFY(!rig.Form().Session().FileTransferRunning());
    QVERIFY(rig.titles.isEmpty());
    const QSettings stored(QtPath(rig.Dir() / "Uebertragung.ini"), QSettings::IniFormat);
    QCOMPARE(stored.value("ZMODEM/Empfang-automatisch").toBool(), false);
    QCOMPARE(stored.value("ZMODEM/Senden-anbieten").toBool(), false);
  }

  // Files dropped on the screen: a menu of every protocol that sends, those of one file
  // only greyed out for two; the choice sends them as its menu entry would, and a second
  // drop while it runs is refused as the menu's would be.
  void droppedFilesAreSentWithTheChosenProtocol() {
    Rig rig;
    const std::string a = BinaryContent(1500, 11);
    const std::string b = BinaryContent(300, 12);
    WriteText(rig.Dir() / "A.BIN", a);
    WriteText(rig.Dir() / "B.BIN", b);
    QVERIFY(QTest::qWaitFor([&] { return rig.Form().Session().Line().Opened(); }));
    // The target's receiver is answered by the drop, not by the dialog it would offer.
    rig.Pick(QString::fromUtf8("ZMODEM-Senden automatisch anbieten"));
    rig.Type("ZRECV");
    QVERIFY(QTest::qWaitFor([&] { return rig.ScreenHas("*B01"); }));

    QMenu* menu = rig.Drop({rig.Dir() / "A.BIN", rig.Dir() / "B.BIN"});
    QVERIFY(menu != nullptr);
    QStringList entries;
    QList<bool> enabled;
    for (QAction* action : menu->actions()) {
      entries << action->text();
      enabled << action->isEnabled();
    }
    QCOMPARE(entries, (QStringList{"XMODEM", "YMODEM", "ZMODEM", "Hex-Upload (Sende Datei)"}));
    QCOMPARE(enabled, (QList<bool>{false, true, true, false}));
    menu->actions()[2]->trigger();
    menu->close();

    QVERIFY(rig.StatusStartsWith(QStringLiteral("ZMODEM: 2 Dateien gesendet, 1.800 Bytes")));
    QVERIFY(QTest::qWaitFor([&] { return Holds(rig.Store() / "A.BIN", a); }));
    QVERIFY(QTest::qWaitFor([&] { return Holds(rig.Store() / "B.BIN", b); }));
    QVERIFY(rig.titles.isEmpty());

    rig.Type("YSEND A.BIN");
    rig.picked = QStringList{QtPath(rig.Dir())};
    rig.Pick(QString::fromUtf8("YMODEM empfangen …"));
    QVERIFY(rig.Form().Session().FileTransferRunning());
    menu = rig.Drop({rig.Dir() / "B.BIN"});
    QVERIFY(menu != nullptr);
    menu->actions()[0]->trigger();
    menu->close();
    QCOMPARE(rig.Status(),
             QString::fromUtf8("Erst die Übertragung abwarten oder mit Esc abbrechen"));
    // Something other than files is not taken.
    QVERIFY(rig.Drop({}) == nullptr);
  }
};

QTEST_MAIN(FileTransferWindowTest)
#include "file_transfer_e2e_test.moc"
