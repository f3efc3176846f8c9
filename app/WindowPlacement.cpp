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

// The gap between two edges, in 64 bits: an int holds any edge, but not every difference of
// two.
long long Gap(long long lowEnd, long long highEnd) {
  return std::max(0LL, lowEnd - highEnd);
}

// As a double: the square of a gap of 2^32 pixels does not fit 64 bits, and only the order
// of the distances counts.
double SquaredGap(const QRect& a, const QRect& b) {
  const auto dx = static_cast<double>(std::max(Gap(a.left(), b.right()), Gap(b.left(), a.right())));
  const auto dy = static_cast<double>(std::max(Gap(a.top(), b.bottom()), Gap(b.top(), a.bottom())));
  return dx * dx + dy * dy;
}

// Moves [start, start + length) the least into [low, low + room), keeping start >= low. The
// result lies between start and low, so it fits an int.
int Clamp(int start, int length, int low, int room) {
  const long long last = static_cast<long long>(low) + room - length;
  return static_cast<int>(std::max<long long>(low, std::min<long long>(start, last)));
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
  double bestGap = std::numeric_limits<double>::infinity();
  for (const QRect& screen : screens) {
    const long long overlap = Area(screen & frame);
    const double gap = SquaredGap(screen, frame);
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
