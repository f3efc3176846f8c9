// The window on a network port that Debian's ser2net serves on 127.0.0.1, with a
// pseudo-terminal as its device and the test playing the target at the far end.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QList>
#include <QTest>

#include "serial/posix/BaudRate.h"
#include "session/StatusLine.h"
#include "tests/gui/WindowRig.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Ser2Net.h"

using namespace marlin;
using namespace marlin::test;
using namespace std::chrono_literals;

namespace {

constexpr int kArrivalMs = 10000;
const QString kPaste = QStringLiteral("Einfügen");

// The window with COM 5 on ser2net's address, served by the pseudo-terminal.
class Rig : public WindowOnPty {
 public:
  explicit Rig(Ser2Net::Kind kind = Ser2Net::Kind::kRfc2217)
      : server_(kind, Line().DevicePath(), Dir()) {
    Name(server_.Address());
    Start({.linkComPort = false});
  }
  // The window goes before its server.
  ~Rig() { Close(); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void Name(const std::string& address, int port = 5) {
    const std::filesystem::path entry = PortsDir() / ("com" + std::to_string(port));
    std::filesystem::remove(entry);
    std::filesystem::create_symlink(address, entry);
  }
  QComboBox& Box() { return Window().Child<QComboBox>("PortComboBox"); }
  // Picks COM 5 and a rate in the setup bar, as the user does.
  void Choose(const char* baud) {
    Box().setEditText("COM 5");
    Window().Child<QComboBox>("BaudrateBox").setEditText(baud);
    Form().Setup().HWChanged();
  }

  QLineEdit& StaBar() { return Window().StatusLine(); }
  Ser2Net& Server() { return server_; }
  std::optional<std::int32_t> FarRate() { return ReadBaudRate(Line().HeldDevice()); }

 private:
  Ser2Net server_;
};

}  // namespace

class NetPortWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!Ser2Net::Installed()) QSKIP("ser2net is not installed (scripts/deps)");
  }
  void setupBarCarriesTheRateToTheFarDevice();
  void unreachablePortSaysWhy_data();
  void unreachablePortSaysWhy();
  void rawTcpSaysTheRateCannotBeSet();
  void serverGoesAwayAndComesBack();
  void portRefusedAtFirstIsConnectedOnceItsServerStarts();
  void cutUploadsResultOutlastsTheDrop();
  void pasteCrossesByteForByte();
  void scanListsTheNetworkPortsThatAnswer();
};

// The status line says it connects, and says " offen" only once the server has confirmed
// the rate, which the far pseudo-terminal then has.
void NetPortWindowTest::setupBarCarriesTheRateToTheFarDevice() {
  Rig rig;
  for (const auto& [baud, rate] :
       {std::pair{"19200 Baud", 19200}, {"7200 Baud", 7200}, {"115200 Baud", 115200}}) {
    QStringList shown;
    const QMetaObject::Connection watch = QObject::connect(
        &rig.StaBar(), &QLineEdit::textChanged, [&](const QString& text) { shown << text; });
    rig.Choose(baud);
    const QString prefix = "COM 5 (" + QString::number(rate) + " Bd)";
    QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), prefix + " offen", kArrivalMs);
    QObject::disconnect(watch);
    QVERIFY2(shown.contains(prefix + QString::fromUtf8(" verbinde …")),
             qPrintable(shown.join('|')));
    QCOMPARE(rig.Tip(), QString());
    QCOMPARE(rig.FarRate(), std::optional<std::int32_t>(rate));
  }
}

void NetPortWindowTest::unreachablePortSaysWhy_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("reason");
  const std::string refused = std::to_string(FreeLoopbackPort());
  QTest::newRow("refused") << QString::fromStdString("rfc2217://127.0.0.1:" + refused)
                           << "COM 5 (9600 Bd) getrennt"
                           << "Verbindung abgelehnt: an rfc2217://127.0.0.1:" +
                                  QString::fromStdString(refused) + " wartet kein Server";
  // One label longer than a name may have: refused here without asking any name server.
  const QString host = QString(70, 'x') + ".invalid";
  QTest::newRow("unknown host") << "tcp://" + host + ":2001"
                                << "COM 5 (Rate am Server) getrennt"
                                << "Rechner nicht gefunden: tcp://" + host + ":2001";
}

// A network port that does not come up is tried again as a dropped one is, with its words.
void NetPortWindowTest::unreachablePortSaysWhy() {
  QFETCH(QString, address);
  QFETCH(QString, status);
  QFETCH(QString, reason);
  Rig rig;
  rig.Name(address.toStdString());
  rig.Choose("9600 Baud");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), status, kArrivalMs);
  QVERIFY(rig.Tip().startsWith("Die Verbindung ist getrennt."));
  QVERIFY2(rig.Tip().endsWith("\n" + reason), qPrintable(rig.Tip()));
}

// Raw TCP cannot carry the rate: the status says the server's is in force, and the rate the
// user chose is kept for the port once it speaks RFC 2217 again.
void NetPortWindowTest::rawTcpSaysTheRateCannotBeSet() {
  Rig rig;
  rig.Name("tcp://127.0.0.1:" + std::to_string(rig.Server().Port()));
  rig.Choose("19200 Baud");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (Rate am Server) offen"), kArrivalMs);
  QVERIFY(rig.Tip().startsWith("Rohes TCP: die Baudrate"));

  rig.Name(rig.Server().Address());
  rig.Form().Setup().HWChanged();
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (19200 Bd) offen"), kArrivalMs);
  QCOMPARE(rig.FarRate(), std::optional<std::int32_t>(19200));
}

// ser2net goes away as a network does: the port is " getrennt", the log stays on, and once
// the server is back the window is connected again by itself and bytes flow.
void NetPortWindowTest::serverGoesAwayAndComesBack() {
  Rig rig;
  rig.Form().findChild<QCheckBox*>("LogChk")->setChecked(true);
  rig.Choose("19200 Baud");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (19200 Bd) offen"), kArrivalMs);

  rig.Server().Stop();
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (19200 Bd) getrennt"), kArrivalMs);
  QVERIFY(rig.Tip().startsWith("Die Verbindung ist getrennt."));
  QVERIFY(rig.Form().findChild<QCheckBox*>("LogChk")->isChecked());
  // At least one attempt fails while the server is away, and says why.
  QTRY_VERIFY_WITH_TIMEOUT(rig.Tip().contains("Verbindung abgelehnt"), kArrivalMs);
  QCOMPARE(rig.Status(), QString("COM 5 (19200 Bd) getrennt"));

  rig.Server().Start();
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (19200 Bd) offen"), 3 * kArrivalMs);
  QCOMPARE(rig.FarRate(), std::optional<std::int32_t>(19200));
  QVERIFY(rig.Line().SendFromTarget("wieder da"));
  QTRY_VERIFY_WITH_TIMEOUT(rig.Screen().find("wieder da") != std::string::npos, kArrivalMs);
}

// A server that is not there yet when the port is chosen is connected to once it starts,
// without the user choosing the port again.
void NetPortWindowTest::portRefusedAtFirstIsConnectedOnceItsServerStarts() {
  Rig rig;
  rig.Server().Stop();
  rig.Choose("19200 Baud");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (19200 Bd) getrennt"), kArrivalMs);
  QVERIFY2(rig.Tip().contains("Verbindung abgelehnt"), qPrintable(rig.Tip()));

  rig.Server().Start();
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (19200 Bd) offen"), 3 * kArrivalMs);
  QVERIFY(rig.Line().SendFromTarget("endlich da"));
  QTRY_VERIFY_WITH_TIMEOUT(rig.Screen().find("endlich da") != std::string::npos, kArrivalMs);
}

// ser2net goes away in the middle of an upload: the upload's result stays readable for the
// hold before the port's texts follow, and stays in their tooltip.
void NetPortWindowTest::cutUploadsResultOutlastsTheDrop() {
  Rig rig;
  rig.Choose("9600 Baud");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (9600 Bd) offen"), kArrivalMs);
  TempDataDir files;
  const std::filesystem::path big = files.Path() / "big.bin";
  WriteText(big, std::string(60000, 'U'));
  rig.Form().Session().SendFile(big);
  QVERIFY(rig.Form().Session().TransferRunning());
  // Each text the status line shows, and when: measured as it is set, not as it is seen.
  QStringList shown;
  QList<qint64> shownAt;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&rig.StaBar(), &QLineEdit::textChanged, [&](const QString& text) {
    shown << text;
    shownAt << clock.elapsed();
  });

  rig.Server().Stop();
  QTRY_VERIFY_WITH_TIMEOUT(rig.Status().startsWith("BIG.BIN ..abgebrochen: Leitung getrennt"),
                           kArrivalMs);
  const QString result = rig.Status();
  QTRY_VERIFY_WITH_TIMEOUT(rig.Status() != result, kArrivalMs);
  QVERIFY2(rig.Status().startsWith("COM 5 (9600 Bd) "), qPrintable(rig.Status()));
  QVERIFY2(rig.Tip().contains("Letzte Übertragung: " + result), qPrintable(rig.Tip()));
  QCOMPARE(shown.count(result), 1);
  const qsizetype at = shown.indexOf(result);
  QVERIFY(at + 1 < shown.size());
  // Both moments are whole milliseconds of the same clock as the hold's.
  QVERIFY2(shownAt[at + 1] - shownAt[at] >=
               std::chrono::milliseconds(StatusLine::kAnswerHold).count() - 1,
           qPrintable(QString::number(shownAt[at + 1] - shownAt[at]) + " ms"));
}

void NetPortWindowTest::pasteCrossesByteForByte() {
  Rig rig;
  rig.Choose("9600 Baud");
  QTRY_COMPARE_WITH_TIMEOUT(rig.Status(), QString("COM 5 (9600 Bd) offen"), kArrivalMs);
  // Latin-1 letters go out as their one byte each; 0xFF among them is telnet's own.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("10 PRINT \"\xc3\xbf\xc3\xa4\"\nRUN\n"));
  rig.Action(kPaste).trigger();
  QCOMPARE(QByteArray::fromStdString(rig.EchoUntilDone()),
           QByteArray("10 PRINT \"\xff\xe4\"\rRUN\r"));
}

void NetPortWindowTest::scanListsTheNetworkPortsThatAnswer() {
  Rig rig;
  rig.Name(rig.Server().Address(), 7);
  rig.Name("rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort()), 8);
  rig.Name("tcp://" + std::string(70, 'x') + ".invalid:2001", 9);
  rig.Name("tcp://127.0.0.1:" + std::to_string(rig.Server().Port()), 10);
  rig.Form().Setup().ComAktuButtonClick();
  // The scan runs beside the window; its list shows once it is done.
  QTRY_VERIFY_WITH_TIMEOUT(!rig.Form().Scanning(), 15000);
  QStringList listed;
  QComboBox& box = rig.Box();
  for (int i = 0; i < box.count(); ++i) listed << box.itemText(i);
  // ser2net takes a raw connection on its telnet port too: the scan only asks who listens.
  QCOMPARE(listed, QStringList({"COM 5", "COM 7", "COM 10"}));
}

QTEST_MAIN(NetPortWindowTest)
#include "net_port_window_test.moc"
