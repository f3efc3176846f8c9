#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/Display.h"
#include "app/Renderer.h"
#include "app/WindowPlacement.h"
#include "persistence/Settings.h"

namespace marlin {

// The display font and everything that follows from it: the cell size, the window's size
// (it is resized only here), its place on the screens, and the font's fields of the
// settings. Also the setup bar's "Font", "+" and "-".
class DisplayGeometry {
 public:
  static constexpr std::int32_t kDesignFontHeight = 18;
  static constexpr std::int32_t kDefaultFontHeight = 16;
  static constexpr const char* kDefaultFontName = "default";

  struct Parts {
    QWidget& window;
    TDisplay& display;
    Renderer& renderer;
    // Shows a text in the status line, and one that answers a click.
    std::function<void(const QString&)> showStatus;
    std::function<void(const QString&)> answer;
    TSettings& settings;
    // The bottom bar's height, which the window keeps below the display.
    std::function<int()> barHeight;
    // Lays the bottom bar out again after the window's size changed.
    std::function<void()> layOutBar;
    // The screens' areas; the platform's screens when empty.
    std::function<ScreenAreas()> screens;
    // The font dialog; nullopt when cancelled. The font picker when empty.
    std::function<std::optional<QFont>(const QFont&)> pickFont;
    // Writes the settings file: a chosen font is kept at once.
    std::function<void()> storeSettings;
  };

  explicit DisplayGeometry(Parts parts);

  // Fixes what the frame adds to the display, once, at start-up.
  void MeasureFrame();
  // The user's height h: sizes the window for the display font at it and records the bounds
  // and font.
  void ApplyFontHeight(std::int32_t h);
  // The stored font at the stored height, or shown at the highest the screen takes while the
  // stored height stays the user's; then the window is kept on the screens. Shows the font in
  // the status line.
  void ApplyStored();
  // The window's bounds into the settings.
  void StoreBounds();

  void FontButtonClick();
  void PlusClick();
  void MinusButtonClick();

  std::int32_t CellWidth() const { return cellWidth_; }
  std::int32_t CellHeight() const { return cellHeight_; }
  std::int32_t FrameExtraWidth() const { return frameExtraWidth_; }
  std::int32_t FrameExtraHeight() const { return frameExtraHeight_; }
  const QString& FontName() const { return fontName_; }
  // The height shown; the user's may be higher where the screen is too small for it.
  std::int32_t FontHeight() const { return fontHeight_; }

 private:
  void SetFont(const QString& name);
  void ShowFontHeight(std::int32_t h);
  void SetWindowSize(int width, int height);
  ScreenAreas Screens() const;
  QSize FrameMargins() const;
  QSize WindowFrameSizeFor(std::int32_t h) const;
  std::int32_t FittingFontHeight(std::int32_t h, const QRect& screen) const;
  void KeepOnScreen();
  void StoreBoundsAndFont();
  QString FontStatusText() const;
  void AnswerFont();

  Parts parts_;
  QFont font_;
  QString fontName_;
  std::int32_t fontHeight_ = kDesignFontHeight;
  // The height the user chose, which the settings keep.
  std::int32_t userFontHeight_ = kDesignFontHeight;
  std::int32_t cellWidth_ = 0;
  std::int32_t cellHeight_ = 0;
  std::int32_t frameExtraWidth_ = 0;
  std::int32_t frameExtraHeight_ = 0;
};

}  // namespace marlin
