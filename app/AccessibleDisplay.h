#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <optional>

namespace marlin {

class ScreenGrid;
class TDisplay;

// The target's screen as assistive technology reads it: one line of 80 characters a row,
// 25 rows joined by line breaks, the cells' bytes as Windows-1252 characters and an empty
// cell as a blank. Takes the grid's lock.
QString ScreenText(const ScreenGrid& grid);
// The offset of a cell in ScreenText.
int ScreenTextOffset(int col, int row);

// What changed on the screen since the last frame, as assistive technology is told it: the
// changed span of the text as one update, and the caret. Asked once a frame that drew
// anything, so a flood of received bytes becomes at most one announcement a frame.
class ScreenAnnouncer {
 public:
  struct TextChange {
    int start;
    QString removed;
    QString inserted;
  };
  struct Announcement {
    std::optional<TextChange> text;
    std::optional<int> caret;
  };

  // The first frame after a reset announces nothing: a reader asks for the text it starts
  // from.
  Announcement Tick(const ScreenGrid& grid);
  void Reset();

 private:
  QString announced_;
  int caret_ = -1;
};

// Tells assistive technology, when one listens, what changed on the display's screen.
void AnnounceScreenChanges(TDisplay& display, ScreenAnnouncer& announcer);

// The display to assistive technology: a read-only terminal whose text is the screen and
// whose caret is the target's cursor.
class AccessibleDisplay : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit AccessibleDisplay(TDisplay& display);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text t) const override;
  QAccessible::State state() const override;

  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

 private:
  TDisplay& Display() const;
  QString Screen() const;
};

// Makes Qt's accessibility ask AccessibleDisplay for every TDisplay. Once per program.
void InstallAccessibleDisplay();

}  // namespace marlin
