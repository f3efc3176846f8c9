#pragma once

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QObject>
#include <QScrollBar>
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

// The history in the window: the mouse wheel, Shift+Page Up/Down and a scroll bar move the
// display's view back and forth, and the display's context menu searches, saves and clears
// it. Every scroll is drawn at once, not at the next frame. The scroll bar lies over the
// display's right edge, so the window keeps its size; it shows while the view is back or the
// mouse is near that edge.
class ScrollbackController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRowsPerNotch = 3;
  static constexpr const char* kSaveTitle = "Verlauf speichern";
  static constexpr const char* kSaveName = "Verlauf.txt";
  static constexpr const char* kCleared = "Verlauf gelöscht";
  static constexpr int kScrollBarWidth = 10;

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
  void LinesMoved(std::int32_t moved);
  void OpenFindBar();
  void SaveHistory();
  void ClearHistory();

  FindBar& Find() { return find_; }
  QScrollBar& HistoryBar() { return scrollBar_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Repaint();
  // The scroll bar's range, position and visibility from the view.
  void UpdateScrollBar();
  void ScrollBarMoved(int value);
  void Answer(const QString& text, const QString& reason = {});

  Parts parts_;
  FindBar find_;
  QFileDialog saveDialog_;
  QString saveName_;  // offered in the save dialog: the name saved under last
  QScrollBar scrollBar_;
  bool mouseNear_ = false;   // the mouse is near the display's right edge
  bool settingBar_ = false;  // the bar is being set from the view, not moved by the user
  int wheelRest_ = 0;        // eighths of a degree short of a notch, from fine-grained wheels
};

}  // namespace marlin
