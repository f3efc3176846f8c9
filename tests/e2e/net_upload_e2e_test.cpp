// An upload through the real window to the simulated target's receiver, across a network
// port (Debian's ser2net on 127.0.0.1 serves the simulator's line over RFC 2217), and for
// comparison of the pace on the simulator's line itself.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <optional>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/Ser2Net.h"

using namespace marlin;
using namespace marlin::test;

namespace {

constexpr int kScreenTimeoutMs = 10000;
constexpr int kUploadTimeoutMs = 120000;
// The file sent is 7 bytes short of this many blocks, so its last block is only partly filled.
constexpr std::size_t kBlocks = 40;

}  // namespace

class NetUploadE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // A skip here ends the whole run, so the local row, which needs no server, is not measured
    // either.
    if (!Ser2Net::Installed()) QSKIP("ser2net is not installed (scripts/deps)");
  }
  void uploadArrivesByteForByte_data();
  void uploadArrivesByteForByte();
};

void NetUploadE2eTest::uploadArrivesByteForByte_data() {
  QTest::addColumn<bool>("network");
  QTest::newRow("rfc2217") << true;
  QTest::newRow("local pty") << false;
}

void NetUploadE2eTest::uploadArrivesByteForByte() {
  QFETCH(bool, network);
  TempDataDir simDir;
  // Declared before the server and the window, so it is destroyed after both and its line outlasts
  // its users.
  TargetSim sim(simDir.Path(), 1);
  std::optional<Ser2Net> server;
  TempDataDir dir;
  if (network) {
    server.emplace(Ser2Net::Kind::kRfc2217, sim.Device(), simDir.Path());
    // The link's target is the server's address instead of a device path; the window is told only
    // "COM 5" in both rows.
    std::filesystem::create_symlink(server->Address(), dir.PortsDir() / "com5");
  } else {
    std::filesystem::create_symlink(sim.Device(), dir.PortsDir() / "com5");
  }
  // The dialog callback reads this by reference: it must outlive the window and be filled before
  // the send button's handler runs.
  std::optional<QString> chosen;
  FormUnderTest window(dir.Path(), nullptr, [&](QFileDialog&) { return chosen; });
  window.form->show();
  window.Child<QComboBox>("PortComboBox").setEditText("COM 5");
  window.Child<QComboBox>("BaudrateBox").setEditText("115200 Baud");
  // Comes after both boxes are set, since the status awaited next must show the new port and rate.
  window.form->Setup().HWChanged();
  QLineEdit& status = window.Child<QLineEdit>("StaBar");
  QTRY_COMPARE_WITH_TIMEOUT(status.text(), QString("COM 5 (115200 Bd) offen"), kScreenTimeoutMs);

  // Every byte value, 0xFF (telnet's own) and CR NUL among them.
  const std::string data = BinaryContent(kBlocks * kBlockBytes - 7, 9);
  WriteText(dir.Path() / "net.bin", data);
  chosen = QtPath(dir.Path() / "net.bin");
  QElapsedTimer clock;
  clock.start();
  window.form->Transfers().DateiSendeButtonClick();
  QTRY_COMPARE_WITH_TIMEOUT(status.text(), QString("NET.BIN ..fertig"), kUploadTimeoutMs);
  // Counts a display tick as 50 ms: 40 blocks in 2000 ms are 40 ticks, or 1.00 blocks per tick.
  const double ticks = double(clock.elapsed()) / 50.0;
  qInfo("%s: %zu blocks in %lld ms, %.2f blocks per display tick", network ? "network" : "local",
        kBlocks, static_cast<long long>(clock.elapsed()), double(kBlocks) / ticks);
  QVERIFY(StoredAs(sim.StoreDir() / "NET.BIN", data));
  QVERIFY(window.errors.isEmpty());
}

QTEST_MAIN(NetUploadE2eTest)
#include "net_upload_e2e_test.moc"
