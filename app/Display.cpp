#include "app/Display.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace marlin {

TDisplay::TDisplay(Renderer& renderer, QWidget* parent) : QWidget(parent), renderer_(renderer) {
  // The image covers the widget whole; nothing needs erasing beneath it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  InstallAccessibleDisplay();
}

void TDisplay::ShowTick(const QRect& area) {
  if (area.isEmpty()) return;
  update(area);
  AnnounceScreenChanges(*this, announcer_);
}

void TDisplay::paintEvent(QPaintEvent* event) {
  // The window may have moved to a screen of another scale: the image follows it.
  const qreal ratio = devicePixelRatioF();
  if (renderer_.Image().devicePixelRatio() != ratio) renderer_.Resize(size(), ratio);
  // Frames keep the image current; any other paint (the window uncovered, a widget over the
  // display that changed, the history's scroll bar moving) shows it as it is.
  if (!renderer_.Current()) renderer_.DisplayPaint();
  QPainter painter(this);
  const QRectF area = event->rect();
  const QRectF source(area.topLeft() * ratio, area.size() * ratio);
  painter.drawImage(area, renderer_.Image(), source);
}

void TDisplay::mousePressEvent(QMouseEvent* event) {
  emit Clicked();
  event->accept();
}

}  // namespace marlin
