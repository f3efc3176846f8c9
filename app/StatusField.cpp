/*
 * Paints a read-only line edit itself, so that a text too long for it keeps its beginning.
 * TextArea is the one measure of the room: ShownText cuts to its width and paintEvent draws into
 * it. TipText compares the cut text with the whole to decide what a tooltip must add. The widget's
 * own toolTip holds the reason, and SetReason and SetDescription go by it when they set the
 * accessible description.
 */
#include "app/StatusField.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

namespace marlin {

namespace {

// A line edit keeps this margin either side of its text.
constexpr int kTextMargin = 2;

}  // namespace

StatusField::StatusField(QWidget* parent) : QLineEdit(parent), menu_(this) {
  setReadOnly(true);
  setFocusPolicy(Qt::NoFocus);
  menu_.addAction(QStringLiteral("Kopieren"), this,
                  [this] { QApplication::clipboard()->setText(text()); });
}

void StatusField::SetReason(const QString& reason) {
  setToolTip(reason);
  setAccessibleDescription(reason.isEmpty() ? description_ : reason);
}

void StatusField::SetDescription(const QString& description) {
  description_ = description;
  // An empty tooltip means that no reason is set; while there is one, the new description is only
  // kept for later.
  if (toolTip().isEmpty()) setAccessibleDescription(description);
}

QRect StatusField::TextArea() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  return style()
      ->subElementRect(QStyle::SE_LineEditContents, &option, this)
      .adjusted(kTextMargin + textMargins().left(), 0, -kTextMargin - textMargins().right(), 0);
}

QString StatusField::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, TextArea().width());
}

QString StatusField::TipText() const {
  // elidedText returns a text that fits unchanged, so equality means nothing was cut.
  if (ShownText() == text()) return toolTip();
  return toolTip().isEmpty() ? text() : text() + '\n' + toolTip();
}

bool StatusField::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QLineEdit::event(event);
  const QString tip = TipText();
  // A tip still open from an earlier text would otherwise stay on the screen.
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
  }
  return true;
}

// The toolkit's field scrolls a long text to its end and loses its beginning; this one keeps
// the beginning and cuts the end.
void StatusField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(TextArea(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

void StatusField::contextMenuEvent(QContextMenuEvent* event) {
  menu_.popup(event->globalPos());
}

}  // namespace marlin
