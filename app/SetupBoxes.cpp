#include "app/SetupBoxes.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>
#include <algorithm>

namespace marlin {

namespace {

// A line edit keeps a margin of 2 pixels on either side of its text, and 1 for the cursor
// behind the last character.
constexpr int kLineEditTextSpare = 2 * 2 + 1;

// Digits beyond these cannot be a rate or a port; they also keep the number in 64 bits.
constexpr int kMostDigits = 9;

std::optional<std::int32_t> NumberIn(const QString& text, const QRegularExpression& form,
                                     std::int32_t lowest, std::int32_t highest) {
  const QRegularExpressionMatch match = form.match(text.trimmed());
  if (!match.hasMatch() || match.captured(1).size() > kMostDigits) return std::nullopt;
  const qint64 value = match.captured(1).toLongLong();
  if (value < lowest || value > highest) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> RateBoxEntry(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(\\d+)\\s*(?:baud|bd)?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  return NumberIn(text, form, kLowestRate, kHighestRate);
}

std::optional<std::int32_t> PortBoxEntry(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(?:com\\s*)?(\\d+)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  return NumberIn(text, form, kLowestPort, kHighestPort);
}

TSetupBox::TSetupBox(QWidget* parent) : QComboBox(parent), menu_(this) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // What the user puts into the box is taken as it is, not completed to a list item.
  setCompleter(nullptr);
  // Without the wheel in it, a pointer passing over the box leaves the focus where it is.
  setFocusPolicy(Qt::ClickFocus);
  // Read-only: no edit of the toolkit's own can reach the text; pastes and drops come here.
  lineEdit()->setReadOnly(true);
  lineEdit()->setAcceptDrops(true);
  lineEdit()->installEventFilter(this);
}

bool TSetupBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lineEdit()) return QComboBox::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ContextMenu:
      ShowEditMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData()->hasText()) drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!drop->mimeData()->hasText()) return true;
      drop->acceptProposedAction();
      emit Offered(drop->mimeData()->text());
      return true;
    }
    default:
      return QComboBox::eventFilter(watched, event);
  }
}

void TSetupBox::ShowEditMenu(const QPoint& globalPos) {
  menu_.clear();
  menu_.addAction(QStringLiteral("Kopieren"), this,
                  [this] { QApplication::clipboard()->setText(currentText()); });
  QAction* paste = menu_.addAction(QStringLiteral("Einfügen"), this,
                                   [this] { emit Offered(QApplication::clipboard()->text()); });
  paste->setEnabled(!QApplication::clipboard()->text().isEmpty());
  menu_.popup(globalPos);
}

void TSetupBox::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  QComboBox::wheelEvent(event);
}

void ShowBoxText(QComboBox& box, const QString& text) {
  const int index = box.findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (box.currentIndex() != index) box.setCurrentIndex(index);
  if (box.currentText() != text) box.setEditText(text);
}

int FittingBoxWidth(const QComboBox& box, int designWidth, const QStringList& texts) {
  QStyleOptionComboBox option;
  option.initFrom(&box);
  option.editable = box.isEditable();
  option.frame = true;
  option.rect = QRect(0, 0, designWidth, box.height());
  const QRect field =
      box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
  const int around = designWidth - field.width() + kLineEditTextSpare;
  int widest = 0;
  for (const QString& text : texts) {
    widest = std::max(widest, box.fontMetrics().horizontalAdvance(text));
  }
  return std::max(designWidth, widest + around);
}

}  // namespace marlin
