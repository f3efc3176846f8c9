#include "app/DisplayGeometry.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>

#include "app/FontPicker.h"
#include "terminal/ScreenGrid.h"

namespace marlin {

namespace {

const char* const kDesignFontName = "Lucida Console";
const QString kReferenceText = QStringLiteral("Q");
constexpr int kCellExtraWidth = 1;
constexpr int kCellExtraHeight = 2;
constexpr int kDisplayMargins = 2 * Renderer::kMargin;
constexpr int kFrameSpare = 5;
constexpr std::int32_t kHighestButtonFontHeight = 24;
// Follows the stored height in the status line when the screen cannot take it.
const char* const kTooLargeForScreen = " zu groß)";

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

QFont FixedPitch(const QString& name) {
  QFont font(name);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  return font;
}

}  // namespace

DisplayGeometry::DisplayGeometry(Parts parts)
    : parts_(std::move(parts)), font_(FixedPitch(kDesignFontName)), fontName_(kDesignFontName) {}

void DisplayGeometry::MeasureFrame() {
  const QWidget& window = parts_.window;
  frameExtraWidth_ = window.frameGeometry().width() - window.width() + kFrameSpare;
  frameExtraHeight_ =
      window.frameGeometry().height() - window.height() + kFrameSpare + parts_.barHeight();
}

void DisplayGeometry::SetFont(const QString& name) {
  font_ = name == kDefaultFontName ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                   : FixedPitch(name);
  fontName_ = name;
}

void DisplayGeometry::ApplyFontHeight(std::int32_t h) {
  userFontHeight_ = h;
  ShowFontHeight(h);
}

void DisplayGeometry::ShowFontHeight(std::int32_t h) {
  fontHeight_ = h;
  font_.setPixelSize(h);
  const QSize cell = CellSizeOf(font_, h);
  cellWidth_ = cell.width();
  cellHeight_ = cell.height();
  const QSize display = DisplaySizeOf(cell);
  SetWindowSize(frameExtraWidth_ + display.width(), frameExtraHeight_ + display.height());
  parts_.display.resize(display);
  parts_.renderer.SetFont(font_, cellWidth_, cellHeight_);
  parts_.renderer.Resize(parts_.display.size(), parts_.display.devicePixelRatioF());
  parts_.renderer.DisplayPaint();
  parts_.display.update();
  StoreBoundsAndFont();
}

// The frame measured at start-up stays the frame: a window manager that adds its frame
// after the first show must not take those pixels from the display and the bar.
void DisplayGeometry::SetWindowSize(int width, int height) {
  const int frameWidth = frameExtraWidth_ - kFrameSpare;
  const int frameHeight = frameExtraHeight_ - kFrameSpare - parts_.barHeight();
  parts_.window.setFixedSize(width - frameWidth, height - frameHeight);
  parts_.layOutBar();
}

void DisplayGeometry::ApplyStored() {
  TSettings& settings = parts_.settings;
  parts_.window.move(settings.Left, settings.Top);
  SetFont(QString::fromLatin1(settings.FontName));
  // The stored height, but never one whose window outgrows the screen it comes up on.
  const std::int32_t stored = std::max(settings.FontHeight, kLowestFontHeight);
  const QRect storedBounds(settings.Left, settings.Top, settings.Width, settings.Height);
  // Lowered only for this screen: the file keeps the user's height for a larger one.
  userFontHeight_ = stored;
  ShowFontHeight(FittingFontHeight(stored, ScreenOf(Screens(), storedBounds)));
  KeepOnScreen();
  QString text = FontStatusText();
  if (fontHeight_ < stored) text += " (" + QString::number(stored) + kTooLargeForScreen;
  parts_.showStatus(text);
}

ScreenAreas DisplayGeometry::Screens() const {
  return parts_.screens ? parts_.screens() : PlatformScreenAreas();
}

QSize DisplayGeometry::FrameMargins() const {
  const QSize margins = parts_.window.frameGeometry().size() - parts_.window.size();
  return margins.isNull() ? kUnknownFrameMargins : margins;
}

// The frame's size that the display font at height h would give the window.
QSize DisplayGeometry::WindowFrameSizeFor(std::int32_t h) const {
  const QSize display = DisplaySizeOf(CellSizeOf(font_, h));
  return display + QSize(kFrameSpare, kFrameSpare + parts_.barHeight()) + FrameMargins();
}

std::int32_t DisplayGeometry::FittingFontHeight(std::int32_t h, const QRect& screen) const {
  return marlin::FittingFontHeight(h, kLowestFontHeight, ScreenGrid::kRows, screen,
                                   [this](std::int32_t v) { return WindowFrameSizeFor(v); });
}

// The window lies whole on the screens, on the one it is on where it must move.
void DisplayGeometry::KeepOnScreen() {
  QWidget& window = parts_.window;
  window.move(PlaceOnScreens(Screens(), QRect(window.pos(), window.size() + FrameMargins())));
  StoreBounds();
}

void DisplayGeometry::StoreBounds() {
  const QWidget& window = parts_.window;
  TSettings& settings = parts_.settings;
  settings.Left = window.x();
  settings.Top = window.y();
  settings.Height = window.frameGeometry().height();
  settings.Width = window.frameGeometry().width();
}

void DisplayGeometry::StoreBoundsAndFont() {
  StoreBounds();
  parts_.settings.FontName = fontName_.toLatin1().left(kFontNameMax).toStdString();
  parts_.settings.FontHeight = userFontHeight_;
}

QString DisplayGeometry::FontStatusText() const {
  return fontName_ + " " + QString::number(fontHeight_);
}

void DisplayGeometry::AnswerFont() {
  parts_.answer(FontStatusText());
}

void DisplayGeometry::FontButtonClick() {
  const std::optional<QFont> chosen =
      parts_.pickFont ? parts_.pickFont(font_) : [this]() -> std::optional<QFont> {
    FontPicker picker(font_, &parts_.window);
    return picker.exec() == QDialog::Accepted ? std::optional<QFont>(picker.Chosen())
                                              : std::nullopt;
  }();
  if (!chosen) return;
  // Only the face's family counts, as the settings file keeps it: the picker offers nothing
  // else, and a style from a test's stand-in would override the bold of bold cells and be
  // gone after a restart. The height changes only through "+" and "-". ShowFontHeight stores
  // the new name and the user's height in the settings.
  SetFont(chosen->family());
  ShowFontHeight(fontHeight_);
  parts_.storeSettings();
  AnswerFont();
}

void DisplayGeometry::PlusClick() {
  const std::int32_t v = std::min(fontHeight_ + 1, kHighestButtonFontHeight);
  ApplyFontHeight(FittingFontHeight(v, ScreenOf(Screens(), parts_.window.frameGeometry())));
  KeepOnScreen();
  AnswerFont();
}

void DisplayGeometry::MinusButtonClick() {
  ApplyFontHeight(std::max(fontHeight_ - 1, kLowestFontHeight));
  AnswerFont();
}

}  // namespace marlin
