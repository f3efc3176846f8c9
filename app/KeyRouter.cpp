/*
 * Decides for each event it filters whether it goes to the session as bytes or on to its widget.
 * The receiver must belong to the window and lie outside the widget that keeps its own keys. A key
 * press is then tried as scrolling, as a macro and as a plain key, and the first that takes it
 * ends it. Keys and composed text share input_, which holds a dead key's accent between presses.
 */
#include "app/KeyRouter.h"

#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

#include "app/Keyboard.h"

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
    // The walk goes on from the box's window, so a box inside another popup is judged by that
    // popup.
    top = top->parentWidget()->window();
  }
  return top == &window_;
}

bool KeyRouter::KeepsKeys(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  return keeper_ != nullptr && widget != nullptr &&
         (widget == keeper_ || keeper_->isAncestorOf(widget));
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
  const bool ours = IsOwnWidget(watched) && !KeepsKeys(watched);
  if (event->type() == QEvent::KeyPress && ours) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Scrolling comes before SendKey because TranslateKey gives Page Up a byte whatever the
    // modifiers.
    return ScrollKey(key) || SendMacro(key) || SendKey(key);
  }
  // Composed text belongs to the target like typed keys; no box of the window takes it.
  if (event->type() == QEvent::InputMethod && ours) {
    const auto& input = static_cast<const QInputMethodEvent&>(*event);
    session_.Key(input_.OfCommit(input.commitString()));
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool KeyRouter::ScrollKey(const QKeyEvent& key) {
  // The keypad's Page keys count as well.
  if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
  if (key.key() == Qt::Key_PageUp) {
    emit ScrollRequested(HistoryView::kRows);
  } else if (key.key() == Qt::Key_PageDown) {
    emit ScrollRequested(-HistoryView::kRows);
  } else {
    return false;
  }
  return true;
}

bool KeyRouter::SendMacro(const QKeyEvent& key) {
  const std::optional<std::size_t> index = FunctionKeyIndex(key.key());
  // F5 has index 4; without a text it falls through to SendKey.
  if (!index || macros_ == nullptr) return false;
  const std::string& bytes = macros_->Bytes(*index);
  if (bytes.empty()) return false;
  session_.Macro(bytes);
  return true;
}

bool KeyRouter::SendKey(const QKeyEvent& key) {
  const std::optional<std::string> bytes = input_.OfKey(key);
  // An empty string still consumes the key: a dead acute sends nothing, then e sends the single
  // byte of é.
  if (!bytes) return false;
  session_.Key(*bytes);
  return true;
}

}  // namespace marlin
