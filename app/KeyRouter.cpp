#include "app/KeyRouter.h"

#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

namespace marlin {

KeyRouter::KeyRouter(QWidget& window, TerminalSession& session, QObject* parent)
    : QObject(parent), window_(window), session_(session) {}

bool KeyRouter::IsOwnWidget(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return false;
  const QWidget* top = widget->window();
  while (top != &window_ && top->windowType() == Qt::Popup && top->parentWidget() != nullptr) {
    // A combo box's list lives in a popup whose parent is the box; a menu may too, and takes
    // its own keys.
    const bool comboList = qobject_cast<const QComboBox*>(top->parentWidget()) != nullptr &&
                           qobject_cast<const QMenu*>(top) == nullptr;
    if (!comboList) return false;
    top = top->parentWidget()->window();
  }
  return top == &window_;
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && IsOwnWidget(watched)) {
    return SendKey(static_cast<const QKeyEvent&>(*event));
  }
  // Composed text belongs to the target like typed keys; no box of the window takes it.
  if (event->type() == QEvent::InputMethod && IsOwnWidget(watched)) {
    const auto& input = static_cast<const QInputMethodEvent&>(*event);
    session_.Key(input_.OfCommit(input.commitString()));
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool KeyRouter::SendKey(const QKeyEvent& key) {
  const std::optional<std::string> bytes = input_.OfKey(key);
  if (!bytes) return false;
  session_.Key(*bytes);
  return true;
}

}  // namespace marlin
