#include "app/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "app/DialogPath.h"
#include "app/FontPicker.h"
#include "app/Keyboard.h"
#include "app/SetupBoxes.h"
#include "persistence/DataDir.h"
#include "persistence/FileError.h"
#include "persistence/IoError.h"
#include "serial/net/NetAddress.h"
#include "serial/net/NetProbe.h"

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

const char* const kDesignFontName = "Lucida Console";
constexpr std::int32_t kDesignFontHeight = 18;
const char* const kDefaultFontName = "default";
constexpr std::int32_t kDefaultFontHeight = 16;

const QString kReferenceText = QStringLiteral("Q");
constexpr int kCellExtraWidth = 1;
constexpr int kCellExtraHeight = 2;
constexpr int kDisplayMargins = 2 * Renderer::kMargin;
constexpr int kFrameSpare = 5;
constexpr int kButtonRightGap = 8;

constexpr std::int32_t kLowestFontHeight = 8;
constexpr std::int32_t kHighestButtonFontHeight = 24;
// Follows the stored height in the status line when the screen cannot take it.
const char* const kTooLargeForScreen = " zu groß)";

constexpr int kDesignBoxWidth = 101;
// The designed gap between two controls of the setup bar.
constexpr int kSetupStatusGap = 9;

// A text offered to a setup box that is no entry of it, named in the status line.
const QString kNoRate = QStringLiteral("Keine Baudrate: ");
const QString kNoPort = QStringLiteral("Kein Port: ");

constexpr std::int32_t kFirstScanPort = kLowestPort;
constexpr std::int32_t kLastScanPort = kHighestPort;

constexpr std::chrono::milliseconds kDisplayTick{50};
constexpr std::chrono::milliseconds kPkgTick{100};
constexpr std::chrono::milliseconds kWorkerStopPause{200};

const char* const kLineBlockedStatus = " ..Leitung blockiert";

const QString kPackageFilter = QStringLiteral("Pakete (*.pkg)");
const QString kAllFilesFilter = QStringLiteral("Alle Dateien (*)");

const char* const kSettingsFileName = "default.cfp";
const char* const kLogFileName = "Logfile.txt";

QFont Tahoma(int pixelSize, bool bold = false) {
  QFont font(kTahoma);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QString BaudText(std::int32_t baud) {
  return QString::number(baud) + " Baud";
}
QString PortText(std::int32_t port) {
  return "COM " + QString::number(port);
}

std::int32_t DigitsOf(const QString& text) {
  return DigitsValue(text.toLatin1().toStdString());
}

// A cell holds the reference character with a little room to its right and below.
QSize CellSizeOf(QFont font, std::int32_t h) {
  font.setPixelSize(h);
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(kReferenceText) + kCellExtraWidth,
          metrics.height() + kCellExtraHeight};
}

QSize DisplaySizeOf(QSize cell) {
  return {ScreenGrid::kColumns * cell.width() + kDisplayMargins,
          ScreenGrid::kRows * cell.height() + kDisplayMargins};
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

}  // namespace

TAppForm::TAppForm(TAppFormOptions options)
    : options_(std::move(options)),
      comPort_(options_.device ? std::move(options_.device) : MakeSerialDevice(),
               PortsDirsFor(options_.dataDir, options_.programDir).first,
               PortsDirsFor(options_.dataDir, options_.programDir).fallback),
      worker_(
          grid_, log_,
          [this] {
            QMetaObject::invokeMethod(
                this, [] { QApplication::beep(); }, Qt::QueuedConnection);
          },
          [this](std::uint8_t b) { typing_.Received(b); }),
      renderer_(grid_),
      portWriter_(comPort_),
      uploadLink_({portWriter_, comPort_, worker_, StaBar_, *this,
                   [this] { MoveFocusToNullEdit(); }, options_.confirm}),
      upload_(uploadLink_, worker_.ReplyState),
      display_(renderer_, this),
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
      typing_(TypingHooks{[this](std::string_view bytes) { return portWriter_.Enqueue(bytes); },
                          [this](const QString& text) { StaBar_.setText(text); },
                          [this](const QString& text) { ShowError(text); },
                          [this] { return upload_.Busy(); }, [this] { return comPort_.Baud(); },
                          [this](bool awaiting) { worker_.QuickPoll = awaiting; }},
              this),
      selection_(display_, renderer_, grid_, this),
      portStatus_(StaBar_, comPort_) {
  BuildComponents();
  ConnectHandlers();
  FormCreate();
  DisplayTimer_.start(kDisplayTick);
  PkgTimer_.start(kPkgTick);
}

TAppForm::~TAppForm() {
  // A window destroyed without being closed still must not leave the worker reading a port
  // that is about to go away.
  if (!closed_) StopWorker();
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
  displayFont_ = QFont(kDesignFontName);
  displayFont_.setStyleHint(QFont::TypeWriter);
  displayFont_.setFixedPitch(true);
  displayFontName_ = kDesignFontName;
  displayFontHeight_ = kDesignFontHeight;

  Place(namenlos_, "namenlos", kBottomBarBounds);
  BuildNormalBar();
  BuildSetupBar();
}

void TAppForm::BuildNormalBar() {
  Place(ARPanel_, "ARPanel", kPanelBounds);
  SetDialogBackground(ARPanel_, QPalette::Window);

  Place(StaBar_, "StaBar", kStaBarBounds);
  Place(LogChk_, "LogChk", kLogChkBounds);
  // Clicked, it keeps the focus where the keys go.
  LogChk_.setFocusPolicy(Qt::NoFocus);
  Place(SendePKGButton_, "SendePKGButton", kSendePKGButtonBounds);
  Place(TextSendeButton_, "TextSendeButton", kTextSendeButtonBounds);
  Place(SetupButton_, "SetupButton", kSetupButtonBounds);
  for (QPushButton* button : {&SendePKGButton_, &TextSendeButton_, &SetupButton_}) {
    button->setFocusPolicy(Qt::NoFocus);
  }

  // The focus sink: keys reach the key preview whatever holds the focus, but a field that
  // ignores them keeps the buttons from reacting to Space and Enter. Tab is the target's,
  // so it is no tab stop.
  Place(NullEdit_, "NullEdit", QRect(6, 7, 2, 20));
  NullEdit_.setFocusPolicy(Qt::ClickFocus);
  // Without a frame the style draws no focus mark on it.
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
  const int portWidth = FittingBoxWidth(PortComboBox_, kDesignBoxWidth, {PortText(kLastScanPort)});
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
  COMAktuButton_.setToolTip(QStringLiteral("Ports COM 1 bis COM 99 suchen"));
  BoStaBar_.setObjectName("BoStaBar");
  PlaceSetupStatus();
}

// The buttons keep their designed distances to the right edge while their texts fit them;
// "LOG" and the status line keep their designed places while the buttons leave room, and
// give way to them in a narrow window: LOG moves left, the status line narrows.
void TAppForm::LayoutNormalBar() {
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
  connect(&SetupButton_, &QPushButton::clicked, this, &TAppForm::SetupButtonClick);
  connect(&BoOKButton_, &QPushButton::clicked, this, &TAppForm::BoOKButtonClick);
  connect(&Plus_, &QPushButton::clicked, this, &TAppForm::PlusClick);
  connect(&MinusButton_, &QPushButton::clicked, this, &TAppForm::MinusButtonClick);
  connect(&FontButton_, &QPushButton::clicked, this, &TAppForm::FontButtonClick);
  connect(&COMAktuButton_, &QPushButton::clicked, this, &TAppForm::ComAktuButtonClick);
  // Only changes by the user: a pick from the list or the wheel, and text pasted or dropped
  // into the field. The program calls HWChanged itself after setting a text.
  for (QComboBox* box : {&BaudrateBox_, &PortComboBox_}) {
    connect(box, &QComboBox::activated, this, &TAppForm::HWChanged);
  }
  connect(&BaudrateBox_, &TSetupBox::Offered, this, &TAppForm::OfferRate);
  connect(&PortComboBox_, &TSetupBox::Offered, this, &TAppForm::OfferPort);
  connect(&StaBar_, &QLineEdit::textChanged, &BoStaBar_, &QLineEdit::setText);
  connect(&DisplayTimer_, &QTimer::timeout, this, &TAppForm::DisplayTimerTimer);
  connect(&LogChk_, &QCheckBox::toggled, this, &TAppForm::LogChkClick);
  connect(&PkgTimer_, &QTimer::timeout, this, &TAppForm::PkgTimerTimer);
  connect(&TextSendeButton_, &QPushButton::clicked, this, &TAppForm::DateiSendeButtonClick);
  connect(&SendePKGButton_, &QPushButton::clicked, this, &TAppForm::SendePKGButtonClick);
  connect(&portWriter_, &PortWriter::stalled, this, [this] { upload_.LineBlocked(); });
  connect(&selection_, &SelectionController::TypeRequested, &typing_, &TypingController::TypeText);
  connect(&selection_, &SelectionController::TypeFileRequested, this, &TAppForm::TypeTextFileClick);
  qApp->installEventFilter(this);
}

// ---- Start-up and shut-down ----

void TAppForm::FormCreate() {
  settings_ = TSettings{};
  appDir_ = options_.dataDir;
  settingsPath_ = appDir_ / kSettingsFileName;
  PortComboBox_.clear();
  PortComboBox_.clearEditText();
  BaudrateBox_.clear();
  BaudrateBox_.clearEditText();
  // Without its log the terminal still works; ticking LOG then records nothing.
  ReportIoErrors([this] { log_.Open(appDir_ / kLogFileName); });
  frameExtraWidth_ = frameGeometry().width() - width() + kFrameSpare;
  frameExtraHeight_ = frameGeometry().height() - height() + kFrameSpare + BoPanel_.height();
  ApplyFontHeight(displayFontHeight_);
  LoadSettings();
  ApplySettings();
  worker_.StopRequest = 0;
  worker_.ReceivePort = &comPort_;
  worker_.Start();
  comPort_.Open();
}

void TAppForm::LoadSettings() {
  settings_ = TSettings{};
  settings_.Baud = TComPort::kDefaultBaud;
  settings_.ComNumber = TComPort::kDefaultPort;
  StoreBounds();
  settings_.FontName = kDefaultFontName;
  settings_.FontHeight = kDefaultFontHeight;
  settingsLoaded_ = ReportIoErrors([this] {
    std::error_code error;
    const bool exists = std::filesystem::exists(settingsPath_, error);
    if (error) throw FileError("cannot look for settings file", settingsPath_, error.value());
    if (!exists) WriteSettings(settings_, settingsPath_);
    ReadSettings(settings_, settingsPath_);
  });
}

void TAppForm::ApplySettings() {
  comPort_.SetBaud(settings_.Baud);
  const QString baudText = BaudText(settings_.Baud);
  BaudrateBox_.setEditText(baudText);
  comPort_.SetPort(settings_.ComNumber);
  PortComboBox_.setEditText(PortText(settings_.ComNumber));
  for (std::int32_t rate : BaudChoices) BaudrateBox_.addItem(BaudText(rate));
  // Adding the first item to an empty box selects it; the stored rate's text stays.
  ShowBoxText(BaudrateBox_, baudText);
  move(settings_.Left, settings_.Top);
  SetDisplayFont(QString::fromLatin1(settings_.FontName));
  // The stored height, but never one whose window outgrows the screen it comes up on.
  const std::int32_t stored = std::max(settings_.FontHeight, kLowestFontHeight);
  const QRect storedBounds(settings_.Left, settings_.Top, settings_.Width, settings_.Height);
  ApplyFontHeight(FittingFontHeight(stored, ScreenOf(Screens(), storedBounds)));
  // Lowered only for this screen: the file keeps the user's height for a larger one.
  KeepUserFontHeight(stored);
  KeepOnScreen();
  BoOKButtonClick();
  ShowFontStatus();
  if (displayFontHeight_ < stored) {
    StaBar_.setText(StaBar_.text() + " (" + QString::number(stored) + kTooLargeForScreen);
  }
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
  typing_.CancelRunning();
  LogChk_.setChecked(false);
  worker_.LoggingOn = false;
  StopWorker();
  comPort_.Close();
  StoreBounds();
  StoreSettingsFile();
  ReportIoErrors([this] { log_.Close(); });
}

// Settings that start-up could not read are not the user's; writing them would replace the
// file with defaults.
void TAppForm::StoreSettingsFile() {
  if (settingsLoaded_) ReportIoErrors([this] { WriteSettings(settings_, settingsPath_); });
}

bool TAppForm::ReportIoErrors(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const IoError& e) {
    ShowError(QString::fromUtf8(e.what()));
    return false;
  } catch (const std::exception& e) {
    // Nothing else may leave a handler: Qt cannot pass an exception through its event loop.
    ShowError(QString::fromUtf8(e.what()));
    return false;
  }
}

void TAppForm::StopWorker() {
  if (!worker_.Running()) return;
  worker_.StopRequest = kStopRequestValue;
  std::this_thread::sleep_for(kWorkerStopPause);
  worker_.Join();
}

// ---- Font and geometry ----

void TAppForm::SetDisplayFont(const QString& name) {
  if (name == kDefaultFontName) {
    displayFont_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  } else {
    displayFont_ = QFont(name);
    displayFont_.setStyleHint(QFont::TypeWriter);
    displayFont_.setFixedPitch(true);
  }
  displayFontName_ = name;
}

void TAppForm::ApplyFontHeight(std::int32_t h) {
  displayFontHeight_ = h;
  userFontHeight_ = h;
  displayFont_.setPixelSize(h);
  const QSize cell = CellSizeOf(displayFont_, h);
  cellWidth_ = cell.width();
  cellHeight_ = cell.height();
  const QSize display = DisplaySizeOf(cell);
  const int dw = display.width();
  const int dh = display.height();
  SetWindowSize(frameExtraWidth_ + dw, frameExtraHeight_ + dh);
  display_.resize(dw, dh);
  renderer_.SetFont(displayFont_, cellWidth_, cellHeight_);
  renderer_.Resize(display_.size(), display_.devicePixelRatioF());
  renderer_.DisplayPaint();
  display_.update();

  const int barWidth = namenlos_.width();
  SetBarWidth(BoPanel_, barWidth, {&BoOKButton_});
  SetBarWidth(ARPanel_, barWidth, {&SendePKGButton_, &TextSendeButton_, &SetupButton_});
  BoOKButton_.move(barWidth - kButtonRightGap - BoOKButton_.width(), BoOKButton_.y());
  SetupButton_.move(barWidth - kButtonRightGap - SetupButton_.width(), SetupButton_.y());
  LayoutNormalBar();
  PlaceSetupStatus();
  StoreBoundsAndFont();
}

// The frame measured at start-up stays the frame: a window manager that adds its frame
// after the first show must not take those pixels from the display and the bar.
void TAppForm::SetWindowSize(int width, int height) {
  const int frameWidth = frameExtraWidth_ - kFrameSpare;
  const int frameHeight = frameExtraHeight_ - kFrameSpare - BoPanel_.height();
  setFixedSize(width - frameWidth, height - frameHeight);
  DockBottomBar();
}

// The bottom bar is docked to the bottom edge over the full width, its two panels anchored
// to its left and right edges.
void TAppForm::DockBottomBar() {
  const int delta = width() - namenlos_.width();
  namenlos_.setGeometry(0, height() - namenlos_.height(), width(), namenlos_.height());
  SetBarWidth(ARPanel_, ARPanel_.width() + delta,
              {&SendePKGButton_, &TextSendeButton_, &SetupButton_});
  SetBarWidth(BoPanel_, BoPanel_.width() + delta, {&BoOKButton_});
}

ScreenAreas TAppForm::Screens() const {
  return options_.screenAreas ? options_.screenAreas() : PlatformScreenAreas();
}

QSize TAppForm::FrameMargins() const {
  const QSize margins = frameGeometry().size() - size();
  return margins.isNull() ? kUnknownFrameMargins : margins;
}

// The frame's size that the display font at height h would give the window.
QSize TAppForm::WindowFrameSizeFor(std::int32_t h) const {
  const QSize display = DisplaySizeOf(CellSizeOf(displayFont_, h));
  return display + QSize(kFrameSpare, kFrameSpare + BoPanel_.height()) + FrameMargins();
}

std::int32_t TAppForm::FittingFontHeight(std::int32_t h, const QRect& screen) const {
  return marlin::FittingFontHeight(h, kLowestFontHeight, ScreenGrid::kRows, screen,
                                   [this](std::int32_t v) { return WindowFrameSizeFor(v); });
}

// The window lies whole on the screens, on the one it is on where it must move.
void TAppForm::KeepOnScreen() {
  move(PlaceOnScreens(Screens(), QRect(pos(), size() + FrameMargins())));
  StoreBounds();
}

void TAppForm::StoreBounds() {
  settings_.Left = x();
  settings_.Top = y();
  settings_.Height = frameGeometry().height();
  settings_.Width = frameGeometry().width();
}

void TAppForm::StoreBoundsAndFont() {
  StoreBounds();
  settings_.FontName = displayFontName_.toLatin1().left(kFontNameMax).toStdString();
  settings_.FontHeight = userFontHeight_;
}

void TAppForm::KeepUserFontHeight(std::int32_t h) {
  userFontHeight_ = h;
  settings_.FontHeight = h;
}

void TAppForm::ShowFontStatus() {
  StaBar_.setText(displayFontName_ + " " + QString::number(displayFontHeight_));
}

void TAppForm::FontButtonClick() {
  const std::int32_t saved = displayFontHeight_;
  const std::int32_t userHeight = userFontHeight_;
  const std::optional<QFont> chosen =
      options_.pickFont ? options_.pickFont(displayFont_) : [this]() -> std::optional<QFont> {
    FontPicker picker(displayFont_, this);
    return picker.exec() == QDialog::Accepted ? std::optional<QFont>(picker.Chosen())
                                              : std::nullopt;
  }();
  if (!chosen) return;
  // Only the face's family counts, as the settings file keeps it: the picker offers nothing
  // else, and a style from a test's stand-in would override the bold of bold cells and be
  // gone after a restart. The height changes only through "+" and "-". ApplyFontHeight
  // stores the new name and the kept height in the settings.
  SetDisplayFont(chosen->family());
  ApplyFontHeight(saved);
  KeepUserFontHeight(userHeight);
  StoreSettingsFile();
  ShowFontStatus();
}

void TAppForm::PlusClick() {
  const std::int32_t v = std::min(displayFontHeight_ + 1, kHighestButtonFontHeight);
  ApplyFontHeight(FittingFontHeight(v, ScreenOf(Screens(), frameGeometry())));
  KeepOnScreen();
  ShowFontStatus();
}

void TAppForm::MinusButtonClick() {
  ApplyFontHeight(std::max(displayFontHeight_ - 1, kLowestFontHeight));
  ShowFontStatus();
}

// ---- Setup bar ----

void TAppForm::SetupButtonClick() {
  ARPanel_.hide();
  BoPanel_.show();
}

void TAppForm::BoOKButtonClick() {
  BoPanel_.hide();
  ARPanel_.show();
}

void TAppForm::HWChanged() {
  settings_.ComNumber = DigitsOf(PortComboBox_.currentText());
  settings_.Baud = DigitsOf(BaudrateBox_.currentText());
  comPort_.Close();
  comPort_.SetPort(settings_.ComNumber);
  comPort_.SetBaud(settings_.Baud);
  comPort_.SetParity(0);
  // What Open returned: a port whose driver refused the rate is open, but not as asked.
  portStatus_.ShowOpenResult(comPort_.Open());
}

void TAppForm::OfferRate(const QString& text) {
  const std::optional<std::int32_t> rate = RateBoxEntry(text);
  if (!rate) {
    StaBar_.setText(kNoRate + text);
    return;
  }
  ShowBoxText(BaudrateBox_, BaudText(*rate));
  HWChanged();
}

void TAppForm::OfferPort(const QString& text) {
  const std::optional<std::int32_t> port = PortBoxEntry(text);
  if (!port) {
    StaBar_.setText(kNoPort + text);
    return;
  }
  ShowBoxText(PortComboBox_, PortText(*port));
  HWChanged();
}

void TAppForm::ComAktuButtonClick() {
  COMAktuButton_.repaint();
  const QString saved = PortComboBox_.currentText();
  PortComboBox_.clear();
  PortComboBox_.clearEditText();
  // Nothing that the ports tried on the way send reaches the screen.
  const TComPort::ScanGuard scanning(comPort_);
  // Network ports are asked all at once: each may take its time to answer.
  std::vector<PortEntry> entries;
  for (std::int32_t n = kFirstScanPort; n <= kLastScanPort; ++n) {
    entries.emplace_back(n, comPort_.LinkDirOf(n));
  }
  const std::vector<std::int32_t> answering = AnsweringNetPorts(entries, kNetAnswerTime);
  std::int32_t last = -1;
  for (std::int32_t n = kFirstScanPort; n <= kLastScanPort; ++n) {
    if (NetPortOf(n, comPort_.LinkDirOf(n))) {
      if (std::find(answering.begin(), answering.end(), n) != answering.end()) {
        last = n;
        PortComboBox_.addItem(PortText(n));
      }
      continue;
    }
    comPort_.SetPort(n);
    if (comPort_.Open()) {
      last = n;
      PortComboBox_.addItem(PortText(n));
      comPort_.Close();
    } else if (const OpenFailure failure = comPort_.LastOpenFailure();
               IsPresentButRefused(failure)) {
      AddRefusedPort(PortComboBox_, PortText(n), failure);
    }
  }
  // Adding items selects the first one; the box shows the saved or the highest port.
  if (!saved.isEmpty()) {
    ShowBoxText(PortComboBox_, saved);
  } else if (last > 0) {
    ShowBoxText(PortComboBox_, PortText(last));
  } else {
    ShowBoxText(PortComboBox_, QString());
  }
  HWChanged();
}

// ---- Display ----

void TAppForm::DisplayTimerTimer() {
  worker_.LoggingOn = LogChk_.isChecked();
  // At most one tick of received bytes is lost when the program dies.
  log_.Flush();
  if (const std::optional<std::string> failure = log_.TakeFailure()) {
    LogChk_.setChecked(false);
    worker_.LoggingOn = false;
    StaBar_.setText(QString::fromUtf8(*failure));
  }
  portStatus_.Tick();
  selection_.CheckGrid();
  display_.ShowTick(renderer_.PaintChanges());
  upload_.Pump();
}

// A log that failed, or never opened, is opened again by ticking "LOG"; while it cannot be
// opened the box does not stay ticked.
void TAppForm::LogChkClick(bool ticked) {
  if (!ticked || log_.IsOpen()) return;
  try {
    log_.Open(appDir_ / kLogFileName);
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    LogChk_.setChecked(false);
    StaBar_.setText(QString::fromUtf8(e.what()));
  }
}

// ---- Uploads ----

std::optional<std::filesystem::path> TAppForm::RunOpenDialog() {
  std::optional<QString> chosen;
  if (options_.runOpenDialog) {
    chosen = options_.runOpenDialog(OpenDialog_);
  } else if (OpenDialog_.exec() == QDialog::Accepted && !OpenDialog_.selectedFiles().isEmpty()) {
    chosen = OpenDialog_.selectedFiles().front();
  }
  // A completion list that the dialog's name field opened can outlive the dialog and keep
  // the keyboard; the keys typed next belong to the target.
  while (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
  activateWindow();
  if (!chosen) return std::nullopt;
  return PathFromDialog(*chosen);
}

void TAppForm::DateiSendeButtonClick() {
  if (RefuseUploadWhileTyping()) return;
  OpenDialog_.setNameFilters({kAllFilesFilter});
  const std::optional<std::filesystem::path> path = RunOpenDialog();
  if (!path) {
    MoveFocusToNullEdit();
    return;
  }
  if (ReportIoErrors([&] { upload_.SendFile(*path); })) MoveFocusToNullEdit();
}

void TAppForm::SendePKGButtonClick() {
  if (RefuseUploadWhileTyping()) return;
  // Stays set for every later use of the shared dialog, "Sende Datei" included.
  OpenDialog_.setDefaultSuffix("pkg");
  OpenDialog_.setNameFilters({kPackageFilter, kAllFilesFilter});
  const std::optional<std::filesystem::path> path = RunOpenDialog();
  if (!path) {
    MoveFocusToNullEdit();
    return;
  }
  ReportIoErrors([&] { upload_.LoadPackage(*path); });
}

// Typed text and upload lines must not interleave on the line.
bool TAppForm::RefuseUploadWhileTyping() {
  if (!typing_.Running()) return false;
  StaBar_.setText(QStringLiteral("Erst das Tippen abwarten oder mit Esc abbrechen"));
  return true;
}

void TAppForm::TypeTextFileClick() {
  // A second paste only cancels the running one.
  if (typing_.CancelRunning()) return;
  const std::optional<std::filesystem::path> path = RunOpenDialog();
  MoveFocusToNullEdit();
  if (path) ReportIoErrors([&] { typing_.TypeFile(*path); });
}

void TAppForm::PkgTimerTimer() {
  upload_.PackageTick();
}

// ---- Focus and keys ----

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

// Keys typed into this window and into its drop-down lists belong to the target; those of
// menus, dialogs and message boxes do not.
bool TAppForm::IsOwnWidget(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return false;
  const QWidget* top = widget->window();
  while (top != this && top->windowType() == Qt::Popup && top->parentWidget() != nullptr) {
    // A combo box's list lives in a popup whose parent is the box; a menu may too.
    const bool comboList = qobject_cast<const QComboBox*>(top->parentWidget()) != nullptr &&
                           qobject_cast<const QMenu*>(top) == nullptr;
    if (!comboList) return false;
    top = top->parentWidget()->window();
  }
  return top == this;
}

bool TAppForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && IsOwnWidget(watched)) {
    return SendKey(static_cast<const QKeyEvent&>(*event));
  }
  // Composed text belongs to the target like typed keys; no box of the window takes it.
  if (event->type() == QEvent::InputMethod && IsOwnWidget(watched)) {
    SendCommit(static_cast<const QInputMethodEvent&>(*event));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool TAppForm::SendKey(const QKeyEvent& key) {
  const std::optional<std::string> bytes = input_.OfKey(key);
  if (!bytes) return false;
  // Escape ends a running typing instead of reaching the target.
  if (key.key() == Qt::Key_Escape && typing_.CancelRunning()) return true;
  SendTyped(*bytes);
  return true;
}

void TAppForm::SendCommit(const QInputMethodEvent& input) {
  SendTyped(input_.OfCommit(input.commitString()));
}

void TAppForm::SendTyped(const std::string& bytes) {
  if (bytes.empty()) return;
  // Keys never land inside typed text.
  if (typing_.Running()) {
    typing_.KeyDropped();
    return;
  }
  // A line that takes nothing must not collect keys without end.
  if (!portWriter_.Enqueue(bytes)) StaBar_.setText(kLineBlockedStatus);
}

void TAppForm::ShowError(const QString& text) {
  if (options_.showError) {
    options_.showError(text);
  } else {
    QMessageBox::warning(this, kCaption, text);
  }
}

}  // namespace marlin
