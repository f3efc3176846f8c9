#pragma once

#include <QFont>
#include <QLineEdit>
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
    QLineEdit& status;
    TSettings& settings;
    // The bottom bar's height, which the window keeps below the display.
    std::function<int()> barHeight;
    // Lays the bottom bar out again after the window's size changed.
    std::function<void()> layOutBar;
    // The screens' areas; the platform's screens when empty.
    std::function<ScreenAreas()> screens;
    // The font dialog; nullopt when cancelled. QFontDialog for fixed-pitch fonts when empty.
    std::function<std::optional<QFont>(const QFont&)> pickFont;
    // Writes the settings file: a chosen font is kept at once.
    std::function<void()> storeSettings;
  };

  explicit DisplayGeometry(Parts parts);

  // Fixes what the frame adds to the display, once, at start-up.
  void MeasureFrame();
  // Sizes the window for the display font at height h and records the bounds and font.
  void ApplyFontHeight(std::int32_t h);
  // The stored font at the stored height, or the highest the screen takes; then the window
  // is kept on the screens. Shows the font in the status line.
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
  std::int32_t FontHeight() const { return fontHeight_; }

 private:
  void SetFont(const QString& name);
  void SetWindowSize(int width, int height);
  ScreenAreas Screens() const;
  QSize FrameMargins() const;
  QSize WindowFrameSizeFor(std::int32_t h) const;
  std::int32_t FittingFontHeight(std::int32_t h, const QRect& screen) const;
  void KeepOnScreen();
  void StoreBoundsAndFont();
  void ShowFontStatus();

  Parts parts_;
  QFont font_;
  QString fontName_;
  std::int32_t fontHeight_ = kDesignFontHeight;
  std::int32_t cellWidth_ = 0;
  std::int32_t cellHeight_ = 0;
  std::int32_t frameExtraWidth_ = 0;
  std::int32_t frameExtraHeight_ = 0;
};

}  // namespace marlin
