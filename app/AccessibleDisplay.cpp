/*
 * Presents the terminal screen to Qt's accessibility layer as one flat text of fixed length and
 * reports what changes in it. Text queries take a fresh copy from ScreenText, cut it with
 * SegmentAt and answer in offsets that count a row's line break as one character. Frame updates go
 * the other way: AnnounceScreenChanges lets a ScreenAnnouncer compare the new text and caret with
 * the last ones and sends the differences as Qt events. Both paths rely on the text length never
 * varying, so ScreenText, ScreenTextOffset and kTextLength must change together.
 */
#include "app/AccessibleDisplay.h"

#include <QAccessibleEvent>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <mutex>

#include "app/Display.h"
#include "terminal/Charset.h"
#include "terminal/ScreenGrid.h"

namespace marlin {
namespace {

// A row and its line break.
constexpr int kLineLength = ScreenGrid::kColumns + 1;
// The last row has no line break: 81 * 25 - 1 = 2024.
constexpr int kTextLength = kLineLength * ScreenGrid::kRows - 1;

// Half-open: end is the first offset past the segment.
struct Span {
  int start;
  int end;
};

// An offset outside the text is clamped, not refused; a character asked for at the very end gives
// an empty span.
Span SegmentAt(const QString& text, int offset, QAccessible::TextBoundaryType type) {
  const int count = static_cast<int>(text.size());
  offset = std::clamp(offset, 0, count);
  switch (type) {
    case QAccessible::CharBoundary:
      return {offset, std::min(offset + 1, count)};
    case QAccessible::WordBoundary: {
      QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
      finder.setPosition(offset);
      // An offset inside a word moves back to its start; one already on a boundary must stay, as
      // toPreviousBoundary would step into the segment before.
      const int start =
          finder.isAtBoundary() ? offset : static_cast<int>(finder.toPreviousBoundary());
      finder.setPosition(start);
      const auto end = finder.toNextBoundary();
      // toNextBoundary gives -1 when no boundary follows; the segment then runs to the end of the
      // text.
      return {start, end < 0 ? count : static_cast<int>(end)};
    }
    // A row is the screen's only unit above the word: the target draws no sentences.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
      // Integer division rounds down to the row's start: offset 100 gives 100 / 81 * 81 = 81 and
      // the span 81 to 162, line break included.
      const int start = std::min(offset, count - 1) / kLineLength * kLineLength;
      return {start, std::min(start + kLineLength, count)};
    }
    case QAccessible::NoBoundary:
      break;
  }
  return {0, count};
}

QString Answer(const QString& text, Span span, int* startOffset, int* endOffset) {
  *startOffset = span.start;
  *endOffset = span.end;
  return text.mid(span.start, span.end - span.start);
}

// Offsets of -1 with an empty string tell the reader that there is no such segment.
QString Nothing(int* startOffset, int* endOffset) {
  *startOffset = -1;
  *endOffset = -1;
  return {};
}

// Clamped so that the caret stays on a cell: a column of 80 becomes 79 and not the offset of the
// row's line break.
int CaretOf(const ScreenGrid& grid) {
  const CursorPos shown = grid.ShownCursor();
  const int col = std::clamp<int>(shown.col, 0, ScreenGrid::kColumns - 1);
  const int row = std::clamp<int>(shown.row, 0, ScreenGrid::kRows - 1);
  return ScreenTextOffset(col, row);
}

// Qt's accessibility cache owns the interfaces a factory returns and deletes them with
// their widget.
QAccessibleInterface* DisplayInterface(const QString&, QObject* object) {
  // Null for any other object lets Qt go on to its other factories.
  auto* display = qobject_cast<TDisplay*>(object);
  return display != nullptr ? new AccessibleDisplay(*display) : nullptr;
}

}  // namespace

// Each cell adds exactly one character, whatever its byte, so the result is kTextLength long. All
// cells are read in one With call, so that the rows belong to the same state of the screen.
QString ScreenText(const ScreenGrid& grid) {
  QString text;
  text.reserve(kTextLength);
  grid.With([&text](const ScreenGrid& cells) {
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      if (row > 0) text += QLatin1Char('\n');
      for (int col = 0; col < ScreenGrid::kColumns; ++col) {
        const std::uint8_t ch = cells.Cell(col, row).Ch;
        text += ch == 0 ? QChar(u' ') : QChar(GlyphOfByte(ch));
      }
    }
  });
  return text;
}

// Column 5 of row 2 is at 2 * 81 + 5 = 167; characterRect does the reverse.
int ScreenTextOffset(int col, int row) {
  return row * kLineLength + col;
}

// Cuts the common beginning and end off the old and new text and reports what lies between as one
// change. If only columns 3 and 7 of row 0 differ, first is 3, last is 8, and the five characters
// between are sent, the unchanged ones too.
ScreenAnnouncer::Announcement ScreenAnnouncer::Tick(const ScreenGrid& grid) {
  Announcement announcement;
  const QString now = ScreenText(grid);
  if (!announced_.isEmpty() && now != announced_) {
    // This search needs no bound: both texts have the same length and are known to differ.
    int first = 0;
    while (now[first] == announced_[first]) ++first;
    int last = kTextLength;
    while (last > first && now[last - 1] == announced_[last - 1]) --last;
    announcement.text =
        TextChange{first, announced_.mid(first, last - first), now.mid(first, last - first)};
  }
  const int caret = CaretOf(grid);
  if (!announced_.isEmpty() && caret != caret_) announcement.caret = caret;
  // Stored even when nothing is announced, as the first call after a reset only sets what the next
  // one compares with.
  announced_ = now;
  caret_ = caret;
  return announcement;
}

// The empty text marks that there is nothing to compare with; a real screen text is never empty.
void ScreenAnnouncer::Reset() {
  announced_.clear();
  caret_ = -1;
}

// With no reader listening, the screen text is not built at all, and the reset keeps a reader who
// arrives later from being told of differences against an old screen.
void AnnounceScreenChanges(TDisplay& display, ScreenAnnouncer& announcer) {
  if (!QAccessible::isActive()) {
    announcer.Reset();
    return;
  }
  const ScreenAnnouncer::Announcement announcement = announcer.Tick(display.Grid());
  if (announcement.text) {
    QAccessibleTextUpdateEvent event(&display, announcement.text->start, announcement.text->removed,
                                     announcement.text->inserted);
    QAccessible::updateAccessibility(&event);
  }
  // Sent after the text change, so that the caret's offset refers to text the reader already
  // knows.
  if (announcement.caret) {
    QAccessibleTextCursorEvent event(&display, *announcement.caret);
    QAccessible::updateAccessibility(&event);
  }
}

AccessibleDisplay::AccessibleDisplay(TDisplay& display)
    : QAccessibleWidget(&display, QAccessible::Terminal) {}

void* AccessibleDisplay::interface_cast(QAccessible::InterfaceType type) {
  // The cast matters: the text interface is the second base class, and a plain conversion of this
  // to void* would point at the wrong one.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString AccessibleDisplay::text(QAccessible::Text t) const {
  switch (t) {
    case QAccessible::Name:
      return QStringLiteral("Bildschirm des Zielrechners");
    case QAccessible::Description:
      return QStringLiteral("80 x 25 Zeichen; Tastatureingaben gehen an den Zielrechner");
    case QAccessible::Value:
      return Screen();
    default:
      return QAccessibleWidget::text(t);
  }
}

QAccessible::State AccessibleDisplay::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.readOnly = true;
  s.multiLine = true;
  s.selectableText = true;
  return s;
}

// The mouse selection belongs to the window's own copy and paste; readers get none.
void AccessibleDisplay::selection(int, int* startOffset, int* endOffset) const {
  *startOffset = 0;
  *endOffset = 0;
}

int AccessibleDisplay::selectionCount() const {
  return 0;
}

void AccessibleDisplay::addSelection(int, int) {}
void AccessibleDisplay::removeSelection(int) {}
void AccessibleDisplay::setSelection(int, int, int) {}

int AccessibleDisplay::cursorPosition() const {
  return CaretOf(Display().Grid());
}

// Only the target moves its cursor.
void AccessibleDisplay::setCursorPosition(int) {}

QString AccessibleDisplay::text(int startOffset, int endOffset) const {
  return Screen().mid(startOffset, endOffset - startOffset);
}

// Finds the segment at offset, then the one holding the character just before it. For a line at
// offset 100 the segment starts at 81, so offset 80 selects row 0. Both steps use one copy of the
// screen, so a change in between cannot shift them.
QString AccessibleDisplay::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  const QString screen = Screen();
  const Span at = SegmentAt(screen, offset, boundaryType);
  if (at.start == 0) return Nothing(startOffset, endOffset);
  return Answer(screen, SegmentAt(screen, at.start - 1, boundaryType), startOffset, endOffset);
}

QString AccessibleDisplay::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
  const QString screen = Screen();
  const Span at = SegmentAt(screen, offset, boundaryType);
  // The end of one segment is the start of the next, unless it is the end of the text.
  if (at.end >= kTextLength) return Nothing(startOffset, endOffset);
  return Answer(screen, SegmentAt(screen, at.end, boundaryType), startOffset, endOffset);
}

QString AccessibleDisplay::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
  const QString screen = Screen();
  return Answer(screen, SegmentAt(screen, offset, boundaryType), startOffset, endOffset);
}

int AccessibleDisplay::characterCount() const {
  return kTextLength;
}

// In global coordinates. Offset 167 gives column 167 % 81 = 5 and row 167 / 81 = 2; a line break
// counts as column 80, just right of the last cell.
QRect AccessibleDisplay::characterRect(int offset) const {
  if (offset < 0 || offset >= kTextLength) return {};
  const TDisplay& display = Display();
  const int width = display.width() / ScreenGrid::kColumns;
  const int height = display.height() / ScreenGrid::kRows;
  const QPoint topLeft((offset % kLineLength) * width, (offset / kLineLength) * height);
  return {display.mapToGlobal(topLeft), QSize(width, height)};
}

int AccessibleDisplay::offsetAtPoint(const QPoint& point) const {
  const TDisplay& display = Display();
  const QPoint local = display.mapFromGlobal(point);
  // Also keeps the divisions below in range: a point inside means a width and height above zero
  // and a column of at most 79.
  if (!display.rect().contains(local)) return -1;
  const int col = local.x() * ScreenGrid::kColumns / display.width();
  const int row = local.y() * ScreenGrid::kRows / display.height();
  return ScreenTextOffset(col, row);
}

// The whole screen is always in view.
void AccessibleDisplay::scrollToSubstring(int, int) {}

// Reports no formatting, one character at a time.
QString AccessibleDisplay::attributes(int offset, int* startOffset, int* endOffset) const {
  *startOffset = offset;
  *endOffset = offset + 1;
  return {};
}

// The cast holds because the constructor accepts nothing but a TDisplay.
TDisplay& AccessibleDisplay::Display() const {
  return static_cast<TDisplay&>(*widget());
}

QString AccessibleDisplay::Screen() const {
  return ScreenText(Display().Grid());
}

// Each TDisplay constructor calls this; the flag lets only the first call register the factory.
void InstallAccessibleDisplay() {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(DisplayInterface); });
}

}  // namespace marlin
