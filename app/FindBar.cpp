/*
 * Searches the history and the screen for the typed text and holds the one match shown. The
 * buttons and Enter both lead to Find, which stores its result in match_; Found tells from it
 * which cells belong to the match, and LinesMoved shifts it as the history grows. match_ counts in
 * history lines, not display rows, so it stays right while the view scrolls. Open must come before
 * any other placing of the bar, as it stores the display's rectangle that Place works from.
 */
#include "app/FindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <algorithm>

namespace marlin {

namespace {

constexpr int kCornerGap = 4;
constexpr int kFieldWidth = 160;

}  // namespace

FindBar::FindBar(Parts parts, QWidget* parent)
    : QFrame(parent),
      parts_(std::move(parts)),
      layout_(this),
      back_(QStringLiteral("Weiter zurück"), this),
      forward_(QStringLiteral("Weiter vor"), this) {
  setObjectName("FindBar");
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  field_.setObjectName("FindField");
  field_.setFixedWidth(kFieldWidth);
  field_.setPlaceholderText(QStringLiteral("Suchen"));
  back_.setObjectName("FindBackButton");
  forward_.setObjectName("FindForwardButton");
  note_.setObjectName("FindNote");
  close_.setObjectName("FindCloseButton");
  close_.setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_.setAutoRaise(true);
  close_.setAccessibleName(QString::fromUtf8(kCloseName));
  close_.setToolTip(QString::fromUtf8(kCloseName) + QStringLiteral(" (Esc)"));
  // The buttons leave the keyboard in the field, where Enter searches on.
  back_.setFocusPolicy(Qt::NoFocus);
  forward_.setFocusPolicy(Qt::NoFocus);
  close_.setFocusPolicy(Qt::NoFocus);
  layout_.setContentsMargins(kCornerGap, kCornerGap, kCornerGap, kCornerGap);
  layout_.addWidget(&field_);
  layout_.addWidget(&back_);
  layout_.addWidget(&forward_);
  layout_.addWidget(&note_);
  layout_.addWidget(&close_);
  field_.installEventFilter(this);
  connect(&back_, &QPushButton::clicked, this, [this] { Find(SearchDirection::Back); });
  connect(&forward_, &QPushButton::clicked, this, [this] { Find(SearchDirection::Forward); });
  connect(&close_, &QToolButton::clicked, this, &FindBar::Close);
  // Another needle searches from the view again.
  connect(&field_, &QLineEdit::textEdited, this, [this] {
    const bool shown = match_.has_value();
    match_.reset();
    note_.clear();
    if (shown) parts_.repaint();
  });
  // Hidden explicitly, the bar stays away when its parent is shown, until Open.
  hide();
}

void FindBar::Open(const QRect& display) {
  display_ = display;
  // The order counts: the note's room decides the bar's size, and Place reads that size to find
  // the corner.
  ReserveNoteRoom();
  adjustSize();
  Place(false);
  show();
  raise();
  field_.setFocus();
  field_.selectAll();
}

// As wide as the longest note in the font the bar has now, so that no note changes the bar.
void FindBar::ReserveNoteRoom() {
  const QString shown = note_.text();
  int width = 0;
  for (const char* note : {kNotFound, kWrappedBack, kWrappedForward}) {
    note_.setText(QString::fromUtf8(note));
    width = std::max(width, note_.sizeHint().width());
  }
  note_.setText(shown);
  note_.setMinimumWidth(width);
}

void FindBar::Place(bool atBottom) {
  atBottom_ = atBottom;
  // bottom() is the last pixel inside, hence the + 1: with a display from 0 to 399 and a bar 30
  // high, the bottom place is 399 + 1 - 30 - 4 = 366, which leaves 4 pixels free below.
  const int top =
      atBottom ? display_.bottom() + 1 - height() - kCornerGap : display_.top() + kCornerGap;
  move(display_.right() + 1 - width() - kCornerGap, top);
}

void FindBar::Uncover() {
  if (!match_) return;
  // With an offset of 20, line -15 is shown in row 5. A match scrolled out of the view has no
  // cells the bar could cover.
  const std::int32_t row = match_->at.row + parts_.session.View().Offset();
  if (row < 0 || row >= HistoryView::kRows) return;
  if (geometry().intersects(parts_.cellsRect(match_->at.col, row, match_->length))) {
    Place(!atBottom_);
  }
}

void FindBar::Close() {
  hide();
  note_.clear();
  if (match_) {
    match_.reset();
    parts_.repaint();
  }
  parts_.focusSink();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &field_ && event->type() == QEvent::KeyPress) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (key.key() == Qt::Key_Escape) {
      Close();
      return true;
    }
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
      Find(key.modifiers() & Qt::ShiftModifier ? SearchDirection::Forward : SearchDirection::Back);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

// A key the field leaves alone would go on to the window, and from there to the target.
void FindBar::keyPressEvent(QKeyEvent* event) {
  event->accept();
}

// Without a match shown, a search starts at the view's edge: back from below its last row,
// forward from before its first.
CellPos FindBar::StartOf(SearchDirection direction) const {
  const HistoryView& view = parts_.session.View();
  // The row below the last one and column -1 lie just outside the view, so a match at its very
  // edge, even at column 0 of the top row, is not passed over.
  if (direction == SearchDirection::Back) return {0, view.LineOfRow(HistoryView::kRows)};
  return {-1, view.LineOfRow(0)};
}

void FindBar::Find(SearchDirection direction) {
  // Comes first: match_ has to be in step with the history before the search starts from it.
  parts_.followHistory();
  const std::u16string needle = field_.text().toStdU16String();
  const CellPos from = match_ ? match_->at : StartOf(direction);
  const std::optional<TextMatch> found = parts_.session.Grid().With(
      [&](const ScreenGrid& grid) { return FindText(grid, needle, from, direction); });
  // A miss drops the old match too, so the next search starts at the view's edge.
  match_ = found;
  if (!found) {
    note_.setText(QString::fromUtf8(kNotFound));
    parts_.repaint();
    return;
  }
  // Going back, a hit normally lies before the start; one at or after it came round the end. A
  // sole match found again equals from and so counts as wrapped.
  const bool wrapped = direction == SearchDirection::Back ? found->at >= from : found->at <= from;
  note_.setText(wrapped ? QString::fromUtf8(direction == SearchDirection::Back ? kWrappedBack
                                                                               : kWrappedForward)
                        : QString());
  // Scrolling comes before Uncover, which needs the view's new offset to know where the match
  // lies.
  parts_.session.RevealLine(found->at.row);
  Uncover();
  parts_.repaint();
}

void FindBar::LinesMoved(std::int32_t moved) {
  if (!match_) return;
  match_->at.row -= moved;
  const std::int32_t firstLine =
      parts_.session.Grid().With([](const ScreenGrid& grid) { return grid.FirstLine(); });
  // Text that left the history's oldest end, or a cleared history, holds no match.
  if (match_->at.row < firstLine) match_.reset();
}

bool FindBar::Found(int col, int row) const {
  if (!match_) return false;
  const std::int32_t line = parts_.session.View().LineOfRow(row);
  // The end is exclusive: a match at column 3 with length 4 covers columns 3 to 6.
  return line == match_->at.row && col >= match_->at.col && col < match_->at.col + match_->length;
}

}  // namespace marlin
