#pragma once

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/Display.h"
#include "app/FindBar.h"
#include "app/KeyRouter.h"
#include "app/Renderer.h"
#include "session/TerminalSession.h"

namespace marlin {

// The history in the window: the mouse wheel and Shift+Page Up/Down scroll the display's
// view back and forth, and the display's context menu searches, saves and clears it.
// Every scroll is drawn at once, not at the next frame.
class ScrollbackController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRowsPerNotch = 3;
  static constexpr const char* kSaveTitle = "Verlauf speichern";
  static constexpr const char* kSaveName = "Verlauf.txt";

  struct Parts {
    QWidget& window;
    TDisplay& display;
    Renderer& renderer;
    TerminalSession& session;
    KeyRouter& keys;
    QMenu& menu;
    std::function<void()> followHistory;
    std::function<void()> focusSink;
    // Runs the save dialog; the chosen path, or nullopt when cancelled. The dialog itself
    // when empty.
    std::function<std::optional<QString>(QFileDialog&)> runSaveDialog;
    std::function<void(const QString&)> showError;
  };

  explicit ScrollbackController(Parts parts, QObject* parent = nullptr);

  // Positive rows go back into the history.
  void Scroll(std::int32_t rows);
  // The history took `moved` rows (HistoryView::Follow).
  void LinesMoved(std::int32_t moved) { find_.LinesMoved(moved); }
  void OpenFindBar();
  void SaveHistory();
  void ClearHistory();

  FindBar& Find() { return find_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Repaint();

  Parts parts_;
  FindBar find_;
  QFileDialog saveDialog_;
  int wheelRest_ = 0;  // eighths of a degree short of a notch, from fine-grained wheels
};

}  // namespace marlin
