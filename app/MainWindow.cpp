#include "app/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPalette>
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <stdexcept>

#include "app/AccessibleNames.h"
#include "app/SetupBoxes.h"
#include "persistence/DataDir.h"

namespace marlin {

namespace {

// The window as designed, before the font sizes it.
constexpr QRect kDesignBounds(497, 214, 730, 428);
constexpr QRect kDisplayBounds(0, 0, 730, 392);
constexpr QRect kBottomBarBounds(0, 392, 730, 36);
constexpr QRect kPanelBounds(0, 0, 728, 35);
constexpr QRect kStaBarBounds(10, 4, 365, 25);
constexpr QRect kLogChkBounds(390, 5, 50, 21);
constexpr QRect kSendePKGButtonBounds(450, 5, 81, 28);
constexpr QRect kTextSendeButtonBounds(540, 5, 91, 28);
constexpr QRect kSetupButtonBounds(635, 5, 81, 28);

const char* const kCaption = "Marlin";
const char* const kTahoma = "Tahoma";
constexpr int kBarFontHeight = 14;
constexpr int kNullEditFontHeight = 10;
constexpr int kPlusMinusFontHeight = 20;
constexpr int kDesignBoxWidth = 101;
constexpr int kButtonRightGap = 8;
// The designed gap between two controls of the setup bar.
constexpr int kSetupStatusGap = 9;

constexpr std::chrono::milliseconds kDisplayTick{50};
constexpr std::chrono::milliseconds kPkgTick{100};
// The folders last used for file transfers, beside the settings.
constexpr const char* kTransferFoldersFile = "Uebertragung.ini";

QFont Tahoma(int pixelSize, bool bold = false) {
  QFont font(kTahoma);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

void Place(QWidget& widget, const char* name, const QRect& bounds) {
  widget.setObjectName(name);
  widget.setGeometry(bounds);
}

// Resizes a bar; the buttons anchored to its right edge keep their distance to that edge.
void SetBarWidth(QWidget& bar, int width, std::initializer_list<QWidget*> rightAnchored) {
  const int delta = width - bar.width();
  bar.resize(width, bar.height());
  for (QWidget* widget : rightAnchored) widget->move(widget->x() + delta, widget->y());
}

void SetDialogBackground(QWidget& widget, QPalette::ColorRole role) {
  QPalette palette = QApplication::palette();
  palette.setColor(role, QApplication::palette().color(QPalette::Window));
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

SessionOptions SessionOptionsOf(TAppFormOptions& options, LineTap& tap) {
  const PortsDirs dirs = PortsDirsFor(options.dataDir, options.programDir);
  SessionOptions session;
  session.device = std::move(options.device);
  session.portsDir = dirs.first;
  session.fallbackPortsDir = dirs.fallback;
  session.logPath = options.dataDir / kLogFileName;
  session.scanDevice = std::move(options.scanDevice);
  session.lineObserver = &tap;
  return session;
}

}  // namespace

TAppForm::TAppForm(TAppFormOptions options)
    : options_(std::move(options)),
      appDir_(options_.dataDir),
      namenlos_(this),
      ARPanel_(&namenlos_),
      StaBar_(&ARPanel_),
      LogChk_("LOG", &ARPanel_),
      SendePKGButton_("Sende PKG", &ARPanel_),
      TextSendeButton_("Sende Datei", &ARPanel_),
      SetupButton_("Setup", &ARPanel_),
      NullEdit_(&ARPanel_),
      BoPanel_(&namenlos_),
      Plus_("+", &BoPanel_),
      MinusButton_("-", &BoPanel_),
      FontButton_("Font", &BoPanel_),
      BaudrateBox_(&BoPanel_),
      PortComboBox_(&BoPanel_),
      COMAktuButton_("Scan", &BoPanel_),
      BoOKButton_("OK", &BoPanel_),
      BoStaBar_(&BoPanel_),
      OpenDialog_(this),
      view_({*this, StaBar_, BoStaBar_, LogChk_, [this] { MoveFocusToNullEdit(); },
             [this](const QString& text) { ShowError(text); },
             [this](const QString& question) { return Confirm(question); },
             [this](const std::vector<ScannedPort>& ports) { setupBar_.ShowScanResult(ports); },
             [this] { ScreenChanged(); }}),
      session_(view_, SessionOptionsOf(options_, tap_)),
      renderer_(session_.Grid()),
      display_(renderer_, this),
      settings_(appDir_, [this](const QString& text) { ShowError(text); }),
      geometry_({*this, display_, renderer_,
                 [this](const QString& text) { session_.Tell(text.toStdString()); },
                 [this](const QString& text) { session_.Answer(text.toStdString()); },
                 settings_.Values(), [this] { return BoPanel_.height(); },
                 [this] { LayOutBottomBar(); }, options_.screenAreas, options_.pickFont,
                 [this] { settings_.Store(); }}),
      setupBar_({ARPanel_, BoPanel_, BaudrateBox_, PortComboBox_, settings_.Values(), session_}),
      transfers_({*this, OpenDialog_, session_, [this] { MoveFocusToNullEdit(); },
                  options_.runOpenDialog, [this](const QString& text) { ShowError(text); },
                  options_.runTransferDialog, appDir_ / kTransferFoldersFile}),
      transferProgress_(*this, session_),
      keys_(*this, session_),
      selection_(
          display_, renderer_, session_.Grid(), session_.View(), [this] { FollowHistory(); }, this),
      scrollback_({*this, display_, renderer_, session_, keys_, selection_.ContextMenu(),
                   [this] { FollowHistory(); }, [this] { MoveFocusToNullEdit(); },
                   options_.runSaveDialog, [this](const QString& text) { ShowError(text); }}),
      tools_({*this, session_, selection_, keys_, tap_, appDir_,
              [this](const QString& text) { ShowError(text); }}),
      lineControls_({*this, selection_.ContextMenu(), StaBar_, session_, appDir_,
                     [this](const QString& text) { ShowError(text); }}) {
  view_.Attach(session_);
  view_.OnLineControls([this] { lineControls_.Update(); });
  BuildComponents();
  NameForAssistiveTechnology(*this);
  ConnectHandlers();
  FormCreate();
  KeepTimers();
}

TAppForm::~TAppForm() {
  qApp->removeEventFilter(this);
  qApp->removeEventFilter(&keys_);
}

void TAppForm::BuildComponents() {
  setObjectName("AppForm");
  setWindowTitle(kCaption);
  setFont(Tahoma(kBarFontHeight));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  move(kDesignBounds.topLeft());
  setFixedSize(kDesignBounds.size());

  Place(display_, "Display", kDisplayBounds);
  Place(namenlos_, "namenlos", kBottomBarBounds);
  BuildNormalBar();
  BuildSetupBar();
}

void TAppForm::BuildNormalBar() {
  Place(ARPanel_, "ARPanel", kPanelBounds);
  SetDialogBackground(ARPanel_, QPalette::Window);

  Place(StaBar_, "StaBar", kStaBarBounds);
  Place(LogChk_, "LogChk", kLogChkBounds);
  // Clicked, it leaves the focus where the keys go.
  LogChk_.setFocusPolicy(Qt::NoFocus);
  Place(SendePKGButton_, "SendePKGButton", kSendePKGButtonBounds);
  Place(TextSendeButton_, "TextSendeButton", kTextSendeButtonBounds);
  Place(SetupButton_, "SetupButton", kSetupButtonBounds);
  for (QPushButton* button : {&SendePKGButton_, &TextSendeButton_, &SetupButton_}) {
    button->setFocusPolicy(Qt::NoFocus);
  }

  // The focus sink: keys reach the key preview whatever holds the focus, but a field that
  // ignores them keeps the buttons from reacting to Space and Enter. Tab is the target's,
  // so it is no tab stop; without a frame the style draws no focus mark on it.
  Place(NullEdit_, "NullEdit", QRect(6, 7, 2, 20));
  NullEdit_.setFocusPolicy(Qt::ClickFocus);
  NullEdit_.setFrame(false);
  NullEdit_.setReadOnly(true);
  NullEdit_.setFont(Tahoma(kNullEditFontHeight));
  NullEdit_.setCursor(Qt::ForbiddenCursor);
  SetDialogBackground(NullEdit_, QPalette::Base);
}

void TAppForm::BuildSetupBar() {
  Place(BoPanel_, "BoPanel", kPanelBounds);
  SetDialogBackground(BoPanel_, QPalette::Window);
  BoPanel_.hide();

  Place(Plus_, "Plus", QRect(8, 5, 22, 22));
  Place(MinusButton_, "MinusButton", QRect(32, 5, 22, 22));
  Plus_.setFont(Tahoma(kPlusMinusFontHeight, true));
  MinusButton_.setFont(Tahoma(kPlusMinusFontHeight, true));
  Place(FontButton_, "FontButton", QRect(60, 5, 51, 22));
  // The designed widths suit the designed font; a wider stand-in widens the boxes, and the
  // controls to their right move along.
  QStringList baudTexts;
  for (std::int32_t rate : BaudChoices) baudTexts << BaudText(rate);
  const int baudWidth = FittingBoxWidth(BaudrateBox_, kDesignBoxWidth, baudTexts);
  const int portWidth =
      FittingBoxWidth(PortComboBox_, kDesignBoxWidth, {PortText(TerminalSession::kLastScanPort)});
  const int portShift = baudWidth - kDesignBoxWidth;
  const int scanShift = portShift + portWidth - kDesignBoxWidth;
  Place(BaudrateBox_, "BaudrateBox", QRect(120, 5, baudWidth, 25));
  Place(PortComboBox_, "PortComboBox", QRect(230 + portShift, 5, portWidth, 25));
  Place(COMAktuButton_, "COMAktuButton", QRect(340 + scanShift, 5, 61, 25));
  Place(BoOKButton_, "BoOKButton", QRect(480, 5, 51, 25));
  for (QPushButton* button : {&Plus_, &MinusButton_, &FontButton_, &COMAktuButton_, &BoOKButton_}) {
    button->setFocusPolicy(Qt::NoFocus);
  }
  Plus_.setToolTip(QStringLiteral("Schrift größer"));
  MinusButton_.setToolTip(QStringLiteral("Schrift kleiner"));
  FontButton_.setToolTip(QStringLiteral("Schriftart wählen"));
  COMAktuButton_.setToolTip(QStringLiteral("Ports COM %1 bis COM %2 suchen")
                                .arg(TerminalSession::kFirstScanPort)
                                .arg(TerminalSession::kLastScanPort));
  BoStaBar_.setObjectName("BoStaBar");
  PlaceSetupStatus();
}

// The bottom bar is docked to the bottom edge over the full width, its two panels anchored
// to its left and right edges, "OK" and "Setup" at their right ends.
void TAppForm::LayOutBottomBar() {
  const int delta = width() - namenlos_.width();
  namenlos_.setGeometry(0, height() - namenlos_.height(), width(), namenlos_.height());
  SetBarWidth(ARPanel_, ARPanel_.width() + delta,
              {&SendePKGButton_, &TextSendeButton_, &SetupButton_});
  SetBarWidth(BoPanel_, BoPanel_.width() + delta, {&BoOKButton_});
  const int barWidth = namenlos_.width();
  SetBarWidth(BoPanel_, barWidth, {&BoOKButton_});
  SetBarWidth(ARPanel_, barWidth, {&SendePKGButton_, &TextSendeButton_, &SetupButton_});
  BoOKButton_.move(barWidth - kButtonRightGap - BoOKButton_.width(), BoOKButton_.y());
  SetupButton_.move(barWidth - kButtonRightGap - SetupButton_.width(), SetupButton_.y());
  LayOutNormalBar();
  lineControls_.PlaceLamps();
  PlaceSetupStatus();
}

// The buttons keep their designed distances to the right edge while their texts fit them;
// "LOG" and the status line keep their designed places while the buttons leave room, and
// give way to them in a narrow window: LOG moves left, the status line narrows.
void TAppForm::LayOutNormalBar() {
  int right = ARPanel_.width() - kButtonRightGap;
  auto placeLeftOf = [&right](QWidget& widget, int designWidth, int gapToTheLeft) {
    const int width = std::max(designWidth, widget.sizeHint().width());
    widget.setGeometry(right - width, widget.y(), width, widget.height());
    right = widget.x() - gapToTheLeft;
  };
  placeLeftOf(SetupButton_, kSetupButtonBounds.width(),
              kSetupButtonBounds.x() - kTextSendeButtonBounds.right() - 1);
  placeLeftOf(TextSendeButton_, kTextSendeButtonBounds.width(),
              kTextSendeButtonBounds.x() - kSendePKGButtonBounds.right() - 1);
  placeLeftOf(SendePKGButton_, kSendePKGButtonBounds.width(),
              kSendePKGButtonBounds.x() - kLogChkBounds.right() - 1);
  const int logWidth = std::max(kLogChkBounds.width(), LogChk_.sizeHint().width());
  LogChk_.setGeometry(std::min(kLogChkBounds.x(), right - logWidth), LogChk_.y(), logWidth,
                      LogChk_.height());
  const int staBarGap = kLogChkBounds.x() - kStaBarBounds.right() - 1;
  StaBar_.resize(
      std::max(0, std::min(kStaBarBounds.width(), LogChk_.x() - staBarGap - StaBar_.x())),
      StaBar_.height());
}

// Between "Scan" and "OK", as wide as the window leaves room.
void TAppForm::PlaceSetupStatus() {
  const int left = COMAktuButton_.geometry().right() + 1 + kSetupStatusGap;
  const int right = BoOKButton_.x() - kSetupStatusGap;
  BoStaBar_.setGeometry(left, StaBar_.y(), std::max(0, right - left), StaBar_.height());
}

void TAppForm::ConnectHandlers() {
  connect(&display_, &TDisplay::Clicked, this, &TAppForm::DisplayClick);
  connect(&SetupButton_, &QPushButton::clicked, this, [this] { setupBar_.SetupButtonClick(); });
  connect(&BoOKButton_, &QPushButton::clicked, this, [this] { setupBar_.BoOKButtonClick(); });
  connect(&Plus_, &QPushButton::clicked, this, [this] { geometry_.PlusClick(); });
  connect(&MinusButton_, &QPushButton::clicked, this, [this] { geometry_.MinusButtonClick(); });
  connect(&FontButton_, &QPushButton::clicked, this, [this] { geometry_.FontButtonClick(); });
  connect(&COMAktuButton_, &QPushButton::clicked, this, [this] { setupBar_.ComAktuButtonClick(); });
  setupBar_.Connect();
  DisplayTimer_.setInterval(kDisplayTick);
  PkgTimer_.setInterval(kPkgTick);
  frameTimer_.setSingleShot(true);
  connect(&DisplayTimer_, &QTimer::timeout, this, [this] {
    ++displayTicks_;
    DisplayTimerTimer();
  });
  connect(&frameTimer_, &QTimer::timeout, this, &TAppForm::DrawFrame);
  connect(&LogChk_, &QCheckBox::toggled, this, &TAppForm::LogChkClick);
  connect(&PkgTimer_, &QTimer::timeout, this, [this] {
    ++packageTicks_;
    PkgTimerTimer();
  });
  connect(&TextSendeButton_, &QPushButton::clicked, this,
          [this] { transfers_.DateiSendeButtonClick(); });
  connect(&SendePKGButton_, &QPushButton::clicked, this,
          [this] { transfers_.SendePKGButtonClick(); });
  connect(&selection_, &SelectionController::TypeRequested, this,
          [this](const QString& text) { transfers_.TypeText(text); });
  connect(&selection_, &SelectionController::TypeFileRequested, this,
          [this] { transfers_.TypeTextFileClick(); });
  connect(&selection_, &SelectionController::FileTransferRequested, this,
          [this](const TransferDirection& direction) { transfers_.FileTransferClick(direction); });
  connect(&selection_, &SelectionController::FilesDropped, this,
          [this](const QStringList& paths, const QPoint& globalPos) {
            transfers_.FilesDropped(paths, globalPos);
          });
  for (const zmodem::Announce who : {zmodem::Announce::kSender, zmodem::Announce::kReceiver}) {
    QAction& action = selection_.LookForAction(who);
    action.setChecked(transfers_.LooksFor(who));
    connect(&action, &QAction::toggled, this,
            [this, who](bool on) { transfers_.SetLooksFor(who, on); });
  }
  qApp->installEventFilter(&keys_);
  qApp->installEventFilter(this);
}

// ---- Start-up and shut-down ----

void TAppForm::FormCreate() {
  setupBar_.ClearBoxes();
  // Without its log the terminal still works; ticking LOG then records nothing.
  try {
    session_.OpenLog();
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    ShowError(QString::fromUtf8(e.what()));
  }
  geometry_.MeasureFrame();
  geometry_.ApplyFontHeight(DisplayGeometry::kDesignFontHeight);
  settings_.Load(Defaults());
  setupBar_.ApplySettings();
  geometry_.ApplyStored();
  setupBar_.BoOKButtonClick();
  session_.Start();
  session_.SetHistoryRows(settings_.Values().HistoryRows);
  if (const auto& unread = settings_.Values().HistoryRowsUnread) {
    session_.Answer(HistoryUnreadText(*unread));
  }
}

// The designed position and the size the design font gave the window.
TSettings TAppForm::Defaults() const {
  TSettings defaults;
  defaults.Baud = TComPort::kDefaultBaud;
  defaults.ComNumber = TComPort::kDefaultPort;
  defaults.Left = x();
  defaults.Top = y();
  defaults.Height = frameGeometry().height();
  defaults.Width = frameGeometry().width();
  defaults.FontName = DisplayGeometry::kDefaultFontName;
  defaults.FontHeight = DisplayGeometry::kDefaultFontHeight;
  return defaults;
}

void TAppForm::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    FormClose();
  }
  event->accept();
}

void TAppForm::FormClose() {
  // A message box shown while closing runs an event loop: no tick may send blocks or start
  // package entries on a port that is being closed.
  DisplayTimer_.stop();
  PkgTimer_.stop();
  frameTimer_.stop();
  LogChk_.setChecked(false);
  try {
    session_.Stop([this] {
      geometry_.StoreBounds();
      settings_.Store();
    });
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    ShowError(QString::fromUtf8(e.what()));
  }
}

// ---- Display ----

void TAppForm::DisplayTimerTimer() {
  session_.Tick(TerminalSession::Clock::now());
  transfers_.AutoStart();
  transferProgress_.Update();
  DrawFrame();
}

void TAppForm::ScreenChanged() {
  const FramePacer::Clock::time_point now = FramePacer::Clock::now();
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(frames_.Changed(now) - now);
  if (wait <= std::chrono::milliseconds::zero()) {
    DrawFrame();
  } else if (!frameTimer_.isActive()) {
    frameTimer_.start(wait);
  }
}

void TAppForm::DrawFrame() {
  frameTimer_.stop();
  view_.FrameDrawing();
  FollowHistory();
  const QRect drawn = renderer_.PaintChanges();
  frames_.Drawn(FramePacer::Clock::now());
  if (drawn.isEmpty()) return;
  ++framesDrawn_;
  display_.ShowTick(drawn);
}

// A running timer is left alone: restarting it would put off the upload's next block.
void TAppForm::KeepTimers() {
  timersKept_ = false;
  if (closed_) return;
  const auto keep = [](QTimer& timer, bool needed) {
    if (needed && !timer.isActive()) timer.start();
    if (!needed && timer.isActive()) timer.stop();
  };
  keep(DisplayTimer_, session_.NeedsTick());
  keep(PkgTimer_, session_.NeedsPackageTick());
}

// Whatever the window handles may give the session work on a clock, or end it: after each
// batch of events the timers follow, in one queued look. The look's own call starts none.
bool TAppForm::eventFilter(QObject* watched, QEvent* event) {
  const bool ownLook = watched == this && event->type() == QEvent::MetaCall;
  if (!timersKept_ && !ownLook) {
    timersKept_ = true;
    QMetaObject::invokeMethod(this, &TAppForm::KeepTimers, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

// Whatever holds lines moves up with the rows the history took, and a view that is back
// stays on its rows.
void TAppForm::FollowHistory() {
  const std::int32_t moved = session_.FollowView();
  selection_.CheckGrid(moved);
  scrollback_.LinesMoved(moved);
}

void TAppForm::PkgTimerTimer() {
  session_.PackageTick();
}

// A log that failed, or never opened, is opened again by ticking "LOG"; while it cannot be
// opened the box does not stay ticked.
void TAppForm::LogChkClick(bool ticked) {
  if (!session_.SetLogging(ticked)) LogChk_.setChecked(false);
}

// ---- Focus ----

void TAppForm::MoveFocusToNullEdit() {
  // Hidden with the normal bar in setup mode; the focus then stays where it is.
  if (NullEdit_.isVisibleTo(this) && NullEdit_.isEnabled()) NullEdit_.setFocus();
}

void TAppForm::FormActivate() {
  MoveFocusToNullEdit();
}

void TAppForm::DisplayClick() {
  MoveFocusToNullEdit();
}

void TAppForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
  QWidget::changeEvent(event);
}

void TAppForm::ShowError(const QString& text) {
  if (options_.showError) {
    options_.showError(text);
  } else {
    QMessageBox::warning(this, kCaption, text);
  }
}

bool TAppForm::Confirm(const QString& question) {
  if (options_.confirm) return options_.confirm(question);
  return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
}

}  // namespace marlin
