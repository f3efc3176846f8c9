#pragma once

#include <QWidget>

#include "app/AccessibleDisplay.h"
#include "app/Renderer.h"

namespace marlin {

// The drawing surface of the main window. It shows the renderer's backing image, redrawn
// whole only where it does not show the cells yet (first show, a change of scale).
class TDisplay : public QWidget {
  Q_OBJECT

 public:
  TDisplay(Renderer& renderer, QWidget* parent);

  // Shows what a frame drew into area, without a full repaint.
  void ShowTick(const QRect& area);
  const ScreenGrid& Grid() const { return renderer_.Grid(); }

 signals:
  void Clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Renderer& renderer_;
  ScreenAnnouncer announcer_;
};

}  // namespace marlin
