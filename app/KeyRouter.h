#pragma once

#include <QObject>
#include <QWidget>

#include "app/InputBytes.h"
#include "session/TerminalSession.h"

class QInputMethodEvent;
class QKeyEvent;

namespace marlin {

// The key preview: keys and composed text typed anywhere in the window, its drop-down lists
// included, go to the session as the target's bytes before any widget sees them; those of
// menus, dialogs and message boxes do not.
class KeyRouter : public QObject {
  Q_OBJECT

 public:
  KeyRouter(QWidget& window, TerminalSession& session, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool IsOwnWidget(QObject* object) const;
  bool SendKey(const QKeyEvent& key);

  QWidget& window_;
  TerminalSession& session_;
  InputBytes input_;
};

}  // namespace marlin
