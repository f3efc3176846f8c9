#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

#include "session/TerminalSession.h"
#include "terminal/LineText.h"

namespace marlin {

// The small bar that searches the history and the screen: a field, "Weiter zurück" and
// "Weiter vor", and a note for a miss or a search that went round the end. Enter finds the
// next match going back, Shift+Enter going forward, Esc closes the bar and gives the
// keyboard back to the screen. The match is shown in the display and the view jumps to it.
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
  };

  static constexpr const char* kNotFound = "Nicht gefunden";
  static constexpr const char* kWrappedBack = "Vom Ende her weitergesucht";
  static constexpr const char* kWrappedForward = "Vom Anfang her weitergesucht";

  FindBar(Parts parts, QWidget* parent);

  // Shows the bar at the display's top right corner with the keyboard in its field.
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

  Parts parts_;
  QHBoxLayout layout_;
  QLineEdit field_;
  QPushButton back_;
  QPushButton forward_;
  QLabel note_;
  std::optional<TextMatch> match_;
};

}  // namespace marlin
