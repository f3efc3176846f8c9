#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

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

}  // namespace marlin
