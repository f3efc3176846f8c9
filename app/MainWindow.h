#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/Display.h"
#include "app/FocusSink.h"
#include "app/InputBytes.h"
#include "app/PortStatus.h"
#include "app/PortWriter.h"
#include "app/SelectionController.h"
#include "app/SetupBoxes.h"
#include "app/StatusField.h"
#include "app/TypingController.h"
#include "app/UploadLink.h"
#include "app/WindowPlacement.h"
#include "persistence/ReceiveLog.h"
#include "persistence/Settings.h"
#include "serial/ComPort.h"
#include "serial/SerialDevice.h"
#include "serial/net/RoutingDevice.h"
#include "terminal/ReceiveWorker.h"
#include "terminal/Renderer.h"
#include "terminal/ScreenGrid.h"
#include "transfer/Upload.h"

namespace marlin {

inline constexpr std::array<std::int32_t, 10> BaudChoices = {2400,  4800,  7200,  9600,  14400,
                                                             19200, 28800, 38400, 57600, 115200};

// What the window takes from outside; tests replace the parts that would need a user.
struct TAppFormOptions {
  std::filesystem::path dataDir;         // AppDir: "default.cfp", "Logfile.txt" and ports/
  std::filesystem::path programDir;      // its ports/ counts too where dataDir is elsewhere
  std::unique_ptr<SerialDevice> device;  // network and platform ports when empty
  // Reports a failed file operation; a message box when empty.
  std::function<void(const QString&)> showError;
  // The font dialog; nullopt when cancelled. QFontDialog for fixed-pitch fonts when empty.
  std::function<std::optional<QFont>(const QFont&)> pickFont;
  // Runs the shared file-open dialog; the chosen file's path, or nullopt when cancelled.
  // The dialog itself when empty.
  std::function<std::optional<QString>(QFileDialog&)> runOpenDialog;
  // The screens' areas; the platform's screens when empty.
  std::function<ScreenAreas()> screenAreas;
  // Asks the user a yes/no question; true for yes. A message box when empty.
  std::function<bool(const QString&)> confirm;
};

// The one window of the program: the display of the target's screen and the bottom bar,
// normal or setup. It owns the grid, the receive log, the port and the receive worker.
class TAppForm : public QWidget {
  Q_OBJECT

 public:
  explicit TAppForm(TAppFormOptions options);
  ~TAppForm() override;
  TAppForm(const TAppForm&) = delete;
  TAppForm& operator=(const TAppForm&) = delete;

  void ApplyFontHeight(std::int32_t h);
  void FontButtonClick();
  void PlusClick();
  void MinusButtonClick();
  void SetupButtonClick();
  void BoOKButtonClick();
  void HWChanged();
  void ComAktuButtonClick();
  // A whole text pasted or dropped into the rate or port box: taken if it is a valid entry.
  void OfferRate(const QString& text);
  void OfferPort(const QString& text);
  void DisplayTimerTimer();
  void LogChkClick(bool ticked);
  void DateiSendeButtonClick();
  void SendePKGButtonClick();
  void PkgTimerTimer();
  void FormActivate();
  void DisplayClick();
  void TypeTextFileClick();

  std::int32_t CellWidth() const { return cellWidth_; }
  std::int32_t CellHeight() const { return cellHeight_; }
  std::int32_t FrameExtraWidth() const { return frameExtraWidth_; }
  std::int32_t FrameExtraHeight() const { return frameExtraHeight_; }
  const std::filesystem::path& AppDir() const { return appDir_; }
  const std::filesystem::path& SettingsPath() const { return settingsPath_; }
  const TSettings& Settings() const { return settings_; }
  const QString& DisplayFontName() const { return displayFontName_; }
  std::int32_t DisplayFontHeight() const { return displayFontHeight_; }
  ScreenGrid& Grid() { return grid_; }
  TComPort& ComPort() { return comPort_; }
  const Renderer& DisplayRenderer() const { return renderer_; }
  const UploadState& Upload() const { return upload_; }
  const QFileDialog& OpenDialog() const { return OpenDialog_; }
  // Everything sent to the port goes through this queue.
  PortWriter& Writer() { return portWriter_; }
  SelectionController& DisplaySelection() { return selection_; }
  TypingController& Typing() { return typing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildComponents();
  void BuildNormalBar();
  void BuildSetupBar();
  void ConnectHandlers();
  void PlaceSetupStatus();
  void LayoutNormalBar();
  void KeepUserFontHeight(std::int32_t h);

  void FormCreate();
  void LoadSettings();
  void ApplySettings();
  void FormClose();
  void StopWorker();

  void SetDisplayFont(const QString& name);
  void SetWindowSize(int width, int height);
  ScreenAreas Screens() const;
  QSize FrameMargins() const;
  QSize WindowFrameSizeFor(std::int32_t h) const;
  std::int32_t FittingFontHeight(std::int32_t h, const QRect& screen) const;
  void KeepOnScreen();
  void DockBottomBar();
  void StoreBounds();
  void StoreBoundsAndFont();
  void StoreSettingsFile();
  // Runs a file operation; a failure is shown and the program goes on. True on success.
  bool ReportIoErrors(const std::function<void()>& operation);
  void ShowFontStatus();
  void ShowError(const QString& text);
  void MoveFocusToNullEdit();
  bool IsOwnWidget(QObject* object) const;
  bool SendKey(const QKeyEvent& key);
  bool RefuseUploadWhileTyping();
  void SendCommit(const QInputMethodEvent& input);
  void SendTyped(const std::string& bytes);
  std::optional<std::filesystem::path> RunOpenDialog();

  TAppFormOptions options_;
  TSettings settings_;
  bool settingsLoaded_ = false;  // start-up read the settings file; only then is it written
  bool closed_ = false;
  std::filesystem::path appDir_;
  std::filesystem::path settingsPath_;
  std::int32_t cellWidth_ = 0;
  std::int32_t cellHeight_ = 0;
  std::int32_t frameExtraWidth_ = 0;
  std::int32_t frameExtraHeight_ = 0;
  QFont displayFont_;
  QString displayFontName_;
  std::int32_t displayFontHeight_ = 0;
  // The height the user chose; the display shows less where the screen is too small.
  std::int32_t userFontHeight_ = 0;

  ScreenGrid grid_;
  ReceiveLog log_;
  TComPort comPort_;
  ReceiveWorker worker_;
  Renderer renderer_;
  PortWriter portWriter_;
  // Refers to StaBar_, which is made later but used only once the window runs.
  UploadLink uploadLink_;
  UploadState upload_;
  InputBytes input_;

  TDisplay display_;
  QFrame namenlos_;
  QFrame ARPanel_;
  StatusField StaBar_;
  QCheckBox LogChk_;
  QPushButton SendePKGButton_;
  QPushButton TextSendeButton_;
  QPushButton SetupButton_;
  TFocusSink NullEdit_;
  QFrame BoPanel_;
  QPushButton Plus_;
  QPushButton MinusButton_;
  QPushButton FontButton_;
  TSetupBox BaudrateBox_;
  TSetupBox PortComboBox_;
  QPushButton COMAktuButton_;
  QPushButton BoOKButton_;
  // The status line as the setup bar shows it, so that what a box does to the line is seen.
  StatusField BoStaBar_;

  QFileDialog OpenDialog_;
  QTimer DisplayTimer_;
  QTimer PkgTimer_;

  // The receive worker hands typing_ the bytes it takes; the worker starts only once the
  // window is made and is stopped before the window's parts go.
  TypingController typing_;
  SelectionController selection_;
  PortStatus portStatus_;
};

}  // namespace marlin
