#pragma once

#include <QObject>
#include <QWidget>

#include "app/InputBytes.h"
#include "app/MacroKeys.h"
#include "session/TerminalSession.h"

class QInputMethodEvent;
class QKeyEvent;

namespace marlin {

// The key preview: keys and composed text typed anywhere in the window, its drop-down lists
// included, go to the session as the target's bytes before any widget sees them; those of
// menus, dialogs and message boxes do not. Shift+Page Up and Shift+Page Down scroll the view
// of the history instead; a widget that takes its own keys (the find bar's field) keeps them.
class KeyRouter : public QObject {
  Q_OBJECT

 public:
  KeyRouter(QWidget& window, TerminalSession& session, QObject* parent = nullptr);

  // Keys typed into `widget` or its children go to it, not to the target.
  void KeepKeys(QWidget& widget) { keeper_ = &widget; }
  // F1 to F12 send their texts from here on; a key without one stays the toolkit's.
  void UseMacros(const MacroKeys& macros) { macros_ = &macros; }

 signals:
  // Rows to scroll the view by; positive goes back into the history.
  void ScrollRequested(int rows);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsOwnWidget(QObject* object) const;
  bool KeepsKeys(QObject* object) const;
  bool ScrollKey(const QKeyEvent& key);
  bool SendKey(const QKeyEvent& key);
  bool SendMacro(const QKeyEvent& key);

  QWidget& window_;
  TerminalSession& session_;
  InputBytes input_;
  QWidget* keeper_ = nullptr;
  const MacroKeys* macros_ = nullptr;
};

}  // namespace marlin
