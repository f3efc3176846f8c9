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
  tickPaint_ = true;
  update(area);
  AnnounceScreenChanges(*this, announcer_);
}

void TDisplay::paintEvent(QPaintEvent* event) {
  // The window may have moved to a screen of another scale: the image follows it.
  const qreal ratio = devicePixelRatioF();
  if (renderer_.Image().devicePixelRatio() != ratio) {
    renderer_.Resize(size(), ratio);
    tickPaint_ = false;
  }
  if (!tickPaint_) renderer_.DisplayPaint();
  tickPaint_ = false;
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
