#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

#include "session/TerminalSession.h"
#include "terminal/LineText.h"

namespace marlin {

// The small bar that searches the history and the screen: a field, "Weiter zurück" and
// "Weiter vor", a note for a miss or a search that went round the end, and a close button.
// Enter finds the next match going back, Shift+Enter going forward, Esc or the close button
// closes the bar and gives the keyboard back to the screen. The match is shown in the
// display and the view jumps to it; the bar moves to the display's other end where it would
// cover the match. Room for the longest note is kept from the start, so no note changes the
// bar's size or cuts it.
class FindBar : public QFrame {
  Q_OBJECT

 public:
  struct Parts {
    TerminalSession& session;
    // Draws the display anew: the match's look changed.
    std::function<void()> repaint;
    // Brings every holder of lines up to the rows the history took by now.
    std::function<void()> followHistory;
    // Gives the keyboard back to the screen.
    std::function<void()> focusSink;
    // Where display row `row`'s cells from `col` to `col + count - 1` lie in the bar's parent.
    std::function<QRect(int col, int row, int count)> cellsRect;
  };

  static constexpr const char* kNotFound = "Nicht gefunden";
  static constexpr const char* kWrappedBack = "Vom Ende her weitergesucht";
  static constexpr const char* kWrappedForward = "Vom Anfang her weitergesucht";
  static constexpr const char* kCloseName = "Schließen";

  FindBar(Parts parts, QWidget* parent);

  // Shows the bar at the display's top right corner with the keyboard in its field.
  // `display` is the display's place in the bar's parent.
  void Open(const QRect& display);
  void Close();
  void Find(SearchDirection direction);

  // The history took `moved` rows: the match moves with its text.
  void LinesMoved(std::int32_t moved);
  // Whether the cell at `col` of display row `row` belongs to the match shown.
  bool Found(int col, int row) const;

  QLineEdit& Field() { return field_; }
  QString Note() const { return note_.text(); }
  const std::optional<TextMatch>& Match() const { return match_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CellPos StartOf(SearchDirection direction) const;
  void ReserveNoteRoom();
  // At the display's top right corner, or its bottom right one.
  void Place(bool atBottom);
  // Moves the bar to the display's other end when it covers the match shown.
  void Uncover();

  Parts parts_;
  QHBoxLayout layout_;
  QLineEdit field_;
  QPushButton back_;
  QPushButton forward_;
  QLabel note_;
  QToolButton close_;
  QRect display_;
  bool atBottom_ = false;
  std::optional<TextMatch> match_;
};

}  // namespace marlin
