#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>

namespace marlin {

// The areas of the screens that a window may cover (without panels and docks), in the
// desktop's coordinates; a screen left of or above the main one has negative ones.
using ScreenAreas = QList<QRect>;

ScreenAreas PlatformScreenAreas();

// Until the window manager has framed a window its frame is unknown. Room for a usual frame
// and title bar is kept all the same, so that the close button and the bottom bar fit.
inline constexpr QSize kUnknownFrameMargins{8, 32};

// The area of the screen a window's frame is on: the one it covers most, or the nearest one
// when it is on none.
QRect ScreenOf(const ScreenAreas& screens, const QRect& frame);

// Where a window's frame goes: where it is, when it lies whole on the screens; otherwise
// moved the least onto the screen it is on (or the nearest), its top left corner on that
// screen when the window is larger than it.
QPoint PlaceOnScreens(const ScreenAreas& screens, const QRect& frame);

// The largest font height from h down to lowest whose window, framed as frameSizeFor says,
// fits on the screen; lowest when none does. A window of rows text rows is at least rows
// times the height high, which bounds the heights worth measuring.
std::int32_t FittingFontHeight(std::int32_t h, std::int32_t lowest, int rows, const QRect& screen,
                               const std::function<QSize(std::int32_t)>& frameSizeFor);

}  // namespace marlin
