#include "app/Display.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace marlin {

TDisplay::TDisplay(Renderer& renderer, QWidget* parent) : QWidget(parent), renderer_(renderer) {
  // The image covers the widget whole; nothing needs erasing beneath it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDisplay::ShowTick(const QRect& area) {
  if (area.isEmpty()) return;
  tickPaint_ = true;
  update(area);
}

void TDisplay::paintEvent(QPaintEvent* event) {
  if (!tickPaint_) renderer_.DisplayPaint();
  tickPaint_ = false;
  QPainter painter(this);
  painter.drawImage(event->rect(), renderer_.Image(), event->rect());
}

void TDisplay::mousePressEvent(QMouseEvent* event) {
  emit Clicked();
  event->accept();
}

}  // namespace marlin
