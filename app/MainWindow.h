#pragma once

#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/Display.h"
#include "app/DisplayGeometry.h"
#include "app/FocusSink.h"
#include "app/FramePacer.h"
#include "app/KeyRouter.h"
#include "app/LineControls.h"
#include "app/LineTools.h"
#include "app/Renderer.h"
#include "app/ScrollbackController.h"
#include "app/SelectionController.h"
#include "app/SessionView.h"
#include "app/SettingsBinding.h"
#include "app/SetupBar.h"
#include "app/SetupBoxes.h"
#include "app/StatusField.h"
#include "app/TransferDialogs.h"
#include "app/TransferProgress.h"
#include "app/WindowPlacement.h"
#include "serial/SerialDevice.h"
#include "session/TerminalSession.h"

namespace marlin {

// What the window takes from outside; tests replace the parts that would need a user.
struct TAppFormOptions {
  std::filesystem::path dataDir;         // AppDir: "default.cfp", "Logfile.txt" and ports/
  std::filesystem::path programDir;      // its ports/ counts too where dataDir is elsewhere
  std::unique_ptr<SerialDevice> device;  // network and platform ports when empty
  // Makes the device a scan tries the ports with; network and platform ports when empty.
  std::function<std::unique_ptr<SerialDevice>()> scanDevice;
  // Reports a failed file operation; a message box when empty.
  std::function<void(const QString&)> showError;
  // The font dialog; nullopt when cancelled. The font picker when empty.
  std::function<std::optional<QFont>(const QFont&)> pickFont;
  // Runs the shared file-open dialog; the chosen file's path, or nullopt when cancelled.
  // The dialog itself when empty.
  std::function<std::optional<QString>(QFileDialog&)> runOpenDialog;
  // Runs a transfer's dialog; the chosen paths, or nullopt when cancelled. The dialog
  // itself when empty.
  std::function<std::optional<QStringList>(QFileDialog&)> runTransferDialog;
  // The screens' areas; the platform's screens when empty.
  std::function<ScreenAreas()> screenAreas;
  // Asks the user a yes/no question; true for yes. A message box when empty.
  std::function<bool(const QString&)> confirm;
  // Runs the dialog that saves the history; the chosen path, or nullopt when cancelled. The
  // dialog itself when empty.
  std::function<std::optional<QString>(QFileDialog&)> runSaveDialog;
};

// The one window of the program: its components and their layout, the display tick, and
// the start and end of the terminal session it shows. What its parts do lives in the
// session and in the small classes below, one concern each.
class TAppForm : public QWidget {
  Q_OBJECT

 public:
  explicit TAppForm(TAppFormOptions options);
  ~TAppForm() override;
  TAppForm(const TAppForm&) = delete;
  TAppForm& operator=(const TAppForm&) = delete;

  // The display tick: the session's duties on a clock, then a frame.
  void DisplayTimerTimer();
  void PkgTimerTimer();
  // Draws what changed on the screen since the last frame.
  void DrawFrame();
  // Frames that drew anything, and the display and package timers' events, since the window
  // was made.
  int FramesDrawn() const { return framesDrawn_; }
  int DisplayTicks() const { return displayTicks_; }
  int PackageTicks() const { return packageTicks_; }
  void FormActivate();
  void DisplayClick();

  const std::filesystem::path& AppDir() const { return appDir_; }
  // A scan's list is still to be shown.
  bool Scanning() const { return session_.Scanning(); }
  const TSettings& Settings() const { return settings_.Values(); }
  TerminalSession& Session() { return session_; }
  ScreenGrid& Grid() { return session_.Grid(); }
  SessionLine& ComPort() { return session_.Line(); }
  const Renderer& DisplayRenderer() const { return renderer_; }
  Renderer& DisplayRenderer() { return renderer_; }
  const QFileDialog& OpenDialog() const { return OpenDialog_; }
  DisplayGeometry& Geometry() { return geometry_; }
  SetupBar& Setup() { return setupBar_; }
  TransferDialogs& Transfers() { return transfers_; }
  SelectionController& DisplaySelection() { return selection_; }
  ScrollbackController& Scrollback() { return scrollback_; }
  LineTools& Tools() { return tools_; }
  LineControlsView& Controls() { return lineControls_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildComponents();
  void BuildNormalBar();
  void BuildSetupBar();
  void LayOutBottomBar();
  void LayOutNormalBar();
  void PlaceSetupStatus();
  void ConnectHandlers();
  // The receive side changed the screen: a frame now, or when the pacer lets it come.
  void ScreenChanged();
  // Runs each timer while the session has work for it, and only then.
  void KeepTimers();
  bool eventFilter(QObject* watched, QEvent* event) override;

  void FormCreate();
  TSettings Defaults() const;
  void FormClose();
  void LogChkClick(bool ticked);
  void MoveFocusToNullEdit();
  void FollowHistory();
  void ShowError(const QString& text);
  bool Confirm(const QString& question);

  TAppFormOptions options_;
  std::filesystem::path appDir_;
  bool closed_ = false;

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
  QTimer frameTimer_;
  FramePacer frames_;
  int framesDrawn_ = 0;
  int displayTicks_ = 0;
  int packageTicks_ = 0;
  bool timersKept_ = false;  // a look at what the timers must do is queued

  SessionView view_;
  // The session's line both ways for the hex monitor and the capture; outlives the session.
  LineTap tap_;
  // Its receive worker runs from FormCreate until FormClose or the window's end, and calls
  // into the view; it is stopped before the view and the components go.
  TerminalSession session_;
  Renderer renderer_;
  TDisplay display_;
  SettingsBinding settings_;
  DisplayGeometry geometry_;
  SetupBar setupBar_;
  TransferDialogs transfers_;
  TransferProgress transferProgress_;
  KeyRouter keys_;
  SelectionController selection_;
  ScrollbackController scrollback_;
  LineTools tools_;
  LineControlsView lineControls_;
};

}  // namespace marlin
