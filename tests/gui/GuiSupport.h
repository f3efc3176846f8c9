#pragma once

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/MainWindow.h"
#include "app/StatusField.h"
#include "serial/SerialDevice.h"
#include "serial/net/RoutingDevice.h"
#include "terminal/Replay.h"
#include "tests/support/Pty.h"

namespace marlin::test {

// The platform's serial device, limited to the ports/comN links of the data directory. The
// built-in table would reach the machine's own /dev/ttyS*, which open here as well and
// would turn up in every scan.
// Lock files go to `lockDir`, not the machine's own.
class LinkedPortsOnly : public SerialDevice {
 public:
  explicit LinkedPortsOnly(const std::filesystem::path& lockDir)
      : inner_(MakePlatformSerialDevice(lockDir)) {}
  bool Open(std::int32_t port, const std::filesystem::path& portsDir) override {
    std::error_code ec;
    linked_ = std::filesystem::is_symlink(Link(port, portsDir), ec);
    return linked_ && inner_->Open(port, portsDir);
  }
  OpenFailure LastOpenFailure() const override {
    if (linked_) return inner_->LastOpenFailure();
    OpenFailure failure;
    failure.kind = OpenFailure::Kind::kNoDevice;
    return failure;
  }
  bool Vanished() const override { return inner_->Vanished(); }
  bool ProbeVanished() override { return inner_->ProbeVanished(); }
  bool Present(std::int32_t port, const std::filesystem::path& portsDir) override {
    std::error_code ec;
    return std::filesystem::is_symlink(Link(port, portsDir), ec) && inner_->Present(port, portsDir);
  }
  bool IsOpen() const override { return inner_->IsOpen(); }
  void Close() override { inner_->Close(); }
  bool GetState(LineSettings& s) override { return inner_->GetState(s); }
  bool SetState(const LineSettings& s) override { return inner_->SetState(s); }
  std::int32_t QueuedInput() override { return inner_->QueuedInput(); }
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    return inner_->Read(buffer, n);
  }
  WriteStatus WriteByte(std::uint8_t b) override { return inner_->WriteByte(b); }
  std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n) override {
    return inner_->WriteSome(data, n);
  }
  int WriteWaitDescriptor() const override { return inner_->WriteWaitDescriptor(); }
  void BeginScan() override { inner_->BeginScan(); }

 private:
  static std::filesystem::path Link(std::int32_t port, const std::filesystem::path& portsDir) {
    return portsDir / ("com" + std::to_string(port));
  }

  std::unique_ptr<SerialDevice> inner_;
  bool linked_ = false;
};

// A path as Qt names it, as a file dialog gives it back.
inline QString QtPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// A screen that takes the window at any height the tests use; the offscreen platform's own
// is smaller than the window at the default height.
inline constexpr QRect kLargeScreen{0, 0, 3840, 2160};

// Puts something between the window's line and a local port, such as modem lines.
using LocalDeviceWrap = std::function<std::unique_ptr<SerialDevice>(std::unique_ptr<SerialDevice>)>;

// A window on a data directory, with the errors it reports collected instead of shown.
struct FormUnderTest {
  explicit FormUnderTest(const std::filesystem::path& dataDir,
                         std::function<std::optional<QFont>(const QFont&)> pickFont = {},
                         std::function<std::optional<QString>(QFileDialog&)> runOpenDialog = {},
                         std::function<bool(const QString&)> confirm = {},
                         ScreenAreas screens = {kLargeScreen},
                         std::function<std::unique_ptr<SerialDevice>()> scanDevice = {},
                         std::function<std::optional<QString>(QFileDialog&)> runSaveDialog = {},
                         LocalDeviceWrap wrapLocal = {}) {
    TAppFormOptions options;
    options.dataDir = dataDir;
    std::filesystem::create_directories(dataDir / "lock");
    // Network ports as the program has them, local ones limited to the links.
    std::unique_ptr<SerialDevice> local = std::make_unique<LinkedPortsOnly>(dataDir / "lock");
    if (wrapLocal) local = wrapLocal(std::move(local));
    options.device = std::make_unique<RoutingDevice>(std::move(local));
    options.scanDevice = scanDevice ? std::move(scanDevice) : [lock = dataDir / "lock"] {
      return std::unique_ptr<SerialDevice>(
          std::make_unique<RoutingDevice>(std::make_unique<LinkedPortsOnly>(lock)));
    };
    options.showError = [this](const QString& text) { errors << text; };
    options.pickFont = std::move(pickFont);
    options.runOpenDialog = std::move(runOpenDialog);
    options.confirm = std::move(confirm);
    options.runSaveDialog = std::move(runSaveDialog);
    options.screenAreas = [screens] { return screens; };
    // A test that opens none answers "cancelled" rather than block on a modal dialog.
    options.runTransferDialog = [this](QFileDialog& dialog) -> std::optional<QStringList> {
      return runTransferDialog ? runTransferDialog(dialog) : std::nullopt;
    };
    form = std::make_unique<TAppForm>(std::move(options));
    // The port opens on the line's thread; what a test does first meets it opened or not.
    if (!QTest::qWaitFor([this] { return form->Session().Line().Settled(); }, kSettleTimeoutMs)) {
      throw std::runtime_error("the port's first open never settled");
    }
  }

  static constexpr int kSettleTimeoutMs = 10000;

  template <typename T>
  T& Child(const char* name) {
    T* child = form->findChild<T*>(name);
    if (child == nullptr) throw std::runtime_error(std::string("no component ") + name);
    return *child;
  }
  QLineEdit& StatusLine() { return Child<QLineEdit>("StaBar"); }
  QString Status() { return StatusLine().text(); }
  QString Tip() { return StatusLine().toolTip(); }
  QWidget& Display() { return Child<QWidget>("Display"); }
  // The entry of the screen's context menu with this text.
  QAction& Action(const QString& text) {
    for (QAction* action : Child<QMenu>("DisplayMenu").actions()) {
      if (action->text() == text) return *action;
    }
    throw std::runtime_error("no menu entry " + text.toStdString());
  }
  std::string Screen() {
    return form->Grid().With([](const ScreenGrid& grid) { return FormatScreen(grid); });
  }

  QStringList errors;
  // Answers the XMODEM and YMODEM dialogs.
  std::function<std::optional<QStringList>(QFileDialog&)> runTransferDialog;
  std::unique_ptr<TAppForm> form;
};

// The bottom bar at every height "+" and "-" reach: in each face of it no two visible controls
// overlap, each lies within the bar, the normal bar's buttons are as wide as their texts
// need, and a status text too
// long for the status line is cut at its end and shown whole in the tooltip.
inline void CheckBottomBarAtEveryHeight(TAppForm& form) {
  const QString longText = "/home/someone/.local/share/marlin/Logfile.txt: Permission denied";
  auto* status = form.findChild<StatusField*>("StaBar");
  QVERIFY(status != nullptr);
  status->setText(longText);
  for (int h = 8; h <= 24; ++h) {
    form.Geometry().ApplyFontHeight(h);
    for (const char* barName : {"ARPanel", "BoPanel"}) {
      auto* bar = form.findChild<QWidget*>(barName);
      QVERIFY(bar != nullptr);
      QList<QWidget*> controls;
      for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isHidden() && w->width() > 0) controls << w;
      }
      for (int i = 0; i < controls.size(); ++i) {
        const QWidget* a = controls[i];
        const QString where = QString("%1 at height %2").arg(a->objectName()).arg(h);
        QVERIFY2(bar->rect().contains(a->geometry()), qPrintable(where + " outside the bar"));
        if (barName == std::string("ARPanel") &&
            qobject_cast<const QAbstractButton*>(a) != nullptr) {
          QVERIFY2(a->width() >= a->sizeHint().width(), qPrintable(where + " cuts its text"));
        }
        for (int j = i + 1; j < controls.size(); ++j) {
          QVERIFY2(!a->geometry().intersects(controls[j]->geometry()),
                   qPrintable(where + " overlaps " + controls[j]->objectName()));
        }
      }
    }
    const QString shown = status->ShownText();
    QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() < longText.size(),
             qPrintable(QString("height %1 shows \"%2\"").arg(h).arg(shown)));
    QVERIFY(longText.startsWith(shown.chopped(1)));
    QVERIFY(status->TipText().startsWith(longText));
  }
}

inline TSettings ReadBack(const std::filesystem::path& path) {
  TSettings settings;
  ReadSettings(settings, path);
  return settings;
}

inline void WriteFontHeight(const std::filesystem::path& dir, std::int32_t height) {
  TSettings settings{9600, 1, 10, 20, 300, 400, "DejaVu Sans Mono", height};
  WriteSettings(settings, dir / "default.cfp");
}

}  // namespace marlin::test
