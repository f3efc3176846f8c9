#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <limits>

namespace marlin {

namespace {

long long Area(const QRect& r) {
  return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height();
}

long long SquaredGap(const QRect& a, const QRect& b) {
  const long long dx = std::max({0, a.left() - b.right(), b.left() - a.right()});
  const long long dy = std::max({0, a.top() - b.bottom(), b.top() - a.bottom()});
  return dx * dx + dy * dy;
}

// Moves [start, start + length) the least into [low, low + room), keeping start >= low.
int Clamp(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

}  // namespace

ScreenAreas PlatformScreenAreas() {
  ScreenAreas areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
  return areas;
}

QRect ScreenOf(const ScreenAreas& screens, const QRect& frame) {
  QRect best;
  long long bestOverlap = 0;
  long long bestGap = std::numeric_limits<long long>::max();
  for (const QRect& screen : screens) {
    const long long overlap = Area(screen & frame);
    const long long gap = SquaredGap(screen, frame);
    if (overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && gap < bestGap)) {
      best = screen;
      bestOverlap = overlap;
      bestGap = gap;
    }
  }
  return best;
}

QPoint PlaceOnScreens(const ScreenAreas& screens, const QRect& frame) {
  QRegion desktop;
  for (const QRect& screen : screens) desktop += screen;
  if (screens.isEmpty() || QRegion(frame).subtracted(desktop).isEmpty()) return frame.topLeft();
  const QRect screen = ScreenOf(screens, frame);
  return {Clamp(frame.x(), frame.width(), screen.x(), screen.width()),
          Clamp(frame.y(), frame.height(), screen.y(), screen.height())};
}

std::int32_t FittingFontHeight(std::int32_t h, std::int32_t lowest, int rows, const QRect& screen,
                               const std::function<QSize(std::int32_t)>& frameSizeFor) {
  if (screen.isEmpty()) return h;
  std::int32_t v = std::min(h, screen.height() / rows);
  while (v > lowest) {
    const QSize frame = frameSizeFor(v);
    if (frame.width() <= screen.width() && frame.height() <= screen.height()) break;
    --v;
  }
  return std::max(v, lowest);
}

}  // namespace marlin
