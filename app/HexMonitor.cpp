/*
 * Shows the recorded bytes of the line as rows of hex and text, and searches them. The window's
 * timer calls Tick, which refreshes the view when the tap's generation has changed; the view then
 * takes over the record's row limits and formats rows from the tap as it paints. Rows and offsets
 * are numbered from the record's own count, not from the top of the view, so a selection or match
 * keeps its meaning while old rows drop out. The scroll bar alone counts from firstRow_.
 */
#include "app/HexMonitor.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <array>

#include "persistence/HexRows.h"
#include "terminal/Charset.h"

namespace marlin {

namespace {

// "21:04:05.123 ": the time part of the time stamp.
constexpr std::size_t kDateChars = 11;
constexpr int kMargin = 4;
constexpr int kGapBesideTerminal = 8;
constexpr int kRowsShown = 30;
// As wide as the time part it stands in for, so the columns line up on rows without a time.
const QString kNoTime(static_cast<int>(kTimeStampChars - kDateChars), QChar(' '));

}  // namespace

HexMonitorView::HexMonitorView(const LineTap& tap, QWidget* parent)
    : QAbstractScrollArea(parent), tap_(tap) {
  setObjectName("HexMonitorView");
  setAccessibleName(QStringLiteral("Bytes der Leitung"));
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
          [this] { viewport()->update(); });
  setMinimumWidth(sizeHint().width());
}

int HexMonitorView::RowWidth() const {
  // The same parts as RowText puts together: time, the direction mark with its space, and the hex
  // row. A change to one needs the other changed too.
  const QString widest(static_cast<int>(kTimeStampChars - kDateChars + 2 + kHexRowChars), '0');
  return fontMetrics().horizontalAdvance(widest) + 2 * kMargin;
}

QSize HexMonitorView::sizeHint() const {
  const int frame = 2 * frameWidth();
  return {RowWidth() + verticalScrollBar()->sizeHint().width() + frame,
          RowHeight() * kRowsShown + frame};
}

int HexMonitorView::RowHeight() const {
  return fontMetrics().height();
}

int HexMonitorView::RowsInSight() const {
  // Whole rows only: 100 pixels at 15 a row give 6. At least 1, so a very low window still has a
  // page to scroll by.
  return std::max(1, viewport()->height() / RowHeight());
}

std::uint64_t HexMonitorView::TopRow() const {
  return firstRow_ + static_cast<std::uint64_t>(verticalScrollBar()->value());
}

std::uint64_t HexMonitorView::RowCount() const {
  return endRow_ - firstRow_;
}

void HexMonitorView::Refresh() {
  // Both are read before firstRow_ changes, since TopRow depends on it. A fresh view has value and
  // maximum both 0, so it counts as being at the end and follows.
  const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
  const std::uint64_t top = TopRow();
  tap_.Read([&](const LineRecord& record) {
    firstRow_ = record.FirstRow();
    endRow_ = record.EndRow();
  });
  UpdateRange(atEnd);
  // The rows in sight stay in sight while old ones go, as far as they are still there.
  if (!atEnd) {
    // With firstRow_ going from 100 to 120 and row 150 on top, the value becomes 30 and row 150
    // stays on top. Had the record moved on to 170, the value would be 0, the oldest row left.
    const std::uint64_t kept = std::max(top, firstRow_) - firstRow_;
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::uint64_t>(kept, INT32_MAX)));
  }
  viewport()->update();
}

void HexMonitorView::UpdateRange(bool follow) {
  const std::uint64_t rows = RowCount();
  const auto sight = static_cast<std::uint64_t>(RowsInSight());
  // 1000 rows with 30 in sight give a maximum of 970, which puts the last row at the bottom. The
  // scroll bar counts in int, hence the cap below.
  const std::uint64_t maximum = rows > sight ? rows - sight : 0;
  verticalScrollBar()->setRange(0, static_cast<int>(std::min<std::uint64_t>(maximum, INT32_MAX)));
  verticalScrollBar()->setPageStep(RowsInSight());
  // Only after setRange, because the bar clamps a value to the range it has at that moment.
  if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void HexMonitorView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The argument is worked out before the range changes, so a view at its end still shows the
  // newest rows after the window got lower.
  UpdateRange(verticalScrollBar()->value() == verticalScrollBar()->maximum());
}

QString HexMonitorView::RowText(std::uint64_t row) const {
  return tap_.Read([&](const LineRecord& record) -> QString {
    // The record may have dropped the row since the last Refresh; it then reads as empty text.
    if (row < record.FirstRow() || row >= record.EndRow()) return {};
    const LineRecord::Row r = record.RowAt(row);
    std::array<std::uint8_t, kHexRowBytes> bytes{};
    record.CopyRow(r, bytes);
    std::array<char, kHexRowChars> hex{};
    std::array<char, kTimeStampChars> stamp{};
    // The result is a view into the local hex buffer, and r.chunk points into the record, so the
    // text is put together before the callback returns. A chunk's last row can be short, hence
    // first(r.length).
    const std::string_view rowText = FormatHexRow(r.offset, std::span(bytes).first(r.length), hex);
    const QString time =
        r.first ? QString::fromLatin1(FormatTimeStamp(r.chunk->time, stamp).substr(kDateChars))
                : kNoTime;
    const QChar mark = r.chunk->direction == LineDirection::kSent ? QChar('>') : QChar('<');
    return time + mark + QChar(' ') +
           QString::fromLatin1(rowText.data(), static_cast<qsizetype>(rowText.size()));
  });
}

void HexMonitorView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().base());
  const int height = RowHeight();
  const std::uint64_t top = TopRow();
  // Without a selection the limits are 1 and 0, a range that holds no row.
  const std::uint64_t selFrom = anchor_ ? std::min(*anchor_, cursor_) : 1;
  const std::uint64_t selTo = anchor_ ? std::max(*anchor_, cursor_) : 0;
  // One row more than fits whole, for the one cut off at the lower edge.
  for (int i = 0; i <= RowsInSight(); ++i) {
    const std::uint64_t row = top + static_cast<std::uint64_t>(i);
    if (row >= endRow_) break;
    const QRect rect(0, i * height, viewport()->width(), height);
    const bool selected = row >= selFrom && row <= selTo;
    const bool sent = tap_.Read([&](const LineRecord& record) {
      return row >= record.FirstRow() && record.RowAt(row).chunk->direction == LineDirection::kSent;
    });
    if (selected) painter.fillRect(rect, palette().highlight());
    // The selection's colour wins over that of sent bytes; on a selected row only the ">" tells
    // the direction.
    const QColor ink = selected ? palette().highlightedText().color()
                       : sent   ? QColor(kSentColour)
                                : palette().text().color();
    painter.setPen(ink);
    painter.drawText(rect.adjusted(kMargin, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     RowText(row));
  }
}

std::optional<std::uint64_t> HexMonitorView::RowAtY(int y) const {
  // With row 200 on top and rows 15 high, y = 47 gives row 203. A y above the view counts as its
  // top row, and one below the last row as the last row, so a drag may leave the view. Only an
  // empty record gives nullopt.
  const std::uint64_t row = TopRow() + static_cast<std::uint64_t>(std::max(0, y) / RowHeight());
  if (row >= endRow_) return endRow_ > firstRow_ ? std::optional(endRow_ - 1) : std::nullopt;
  return row;
}

void HexMonitorView::mousePressEvent(QMouseEvent* event) {
  const std::optional<std::uint64_t> row = RowAtY(static_cast<int>(event->position().y()));
  if (!row) return;
  // A plain click starts a new selection of one row. Shift keeps the anchor and moves only the
  // other end, unless there is no anchor yet.
  if (!(event->modifiers() & Qt::ShiftModifier) || !anchor_) anchor_ = *row;
  cursor_ = *row;
  viewport()->update();
}

void HexMonitorView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !anchor_) return;
  if (const auto row = RowAtY(static_cast<int>(event->position().y()))) cursor_ = *row;
  viewport()->update();
}

void HexMonitorView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    Copy();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

QString HexMonitorView::SelectedText() const {
  if (!anchor_) return {};
  QStringList lines;
  // A drag upwards leaves cursor_ before anchor_, so the ends are sorted first. Rows that have
  // gone are left out: with 90 to 105 selected and firstRow_ at 100, rows 100 to 105 are returned.
  const std::uint64_t from = std::max(std::min(*anchor_, cursor_), firstRow_);
  const std::uint64_t to = std::max(*anchor_, cursor_);
  for (std::uint64_t row = from; row <= to && row < endRow_; ++row) lines << RowText(row);
  return lines.join(QChar('\n'));
}

void HexMonitorView::Copy() const {
  const QString text = SelectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void HexMonitorView::ShowBytes(std::uint64_t offset, std::size_t length) {
  tap_.Read([&](const LineRecord& record) {
    anchor_ = record.RowOf(offset);
    // The last byte's row: offset 32 with length 4 ends at byte 35. A length of 0 counts as 1, so
    // the end never falls before the offset.
    cursor_ = record.RowOf(offset + std::max<std::size_t>(length, 1) - 1);
  });
  const std::uint64_t top = TopRow();
  const auto sight = static_cast<std::uint64_t>(RowsInSight());
  // Scrolls only when part of the match is out of sight: with rows 100 to 129 shown, a match
  // ending in row 130 brings its first row to the top.
  if (*anchor_ < top || cursor_ >= top + sight) {
    verticalScrollBar()->setValue(static_cast<int>(*anchor_ - firstRow_));
  }
  viewport()->update();
}

HexMonitorWindow::HexMonitorWindow(LineTap& tap, QWidget* parent)
    : QWidget(parent, Qt::Window),
      tap_(tap),
      layout_(this),
      hex_(QStringLiteral("Hex")),
      back_(QStringLiteral("Weiter zurück")),
      forward_(QStringLiteral("Weiter vor")),
      clear_(QStringLiteral("Leeren")),
      view_(tap) {
  setObjectName("HexMonitor");
  setWindowTitle(QStringLiteral("Hex-Monitor"));
  // The terminal's window alone keeps the program running.
  setAttribute(Qt::WA_QuitOnClose, false);
  field_.setObjectName("HexMonitorSearch");
  field_.setAccessibleName(QStringLiteral("Suchen in den Bytes"));
  field_.setPlaceholderText(QStringLiteral("Text suchen, oder mit „Hex“ Bytes: 1B 5B"));
  hex_.setToolTip(QStringLiteral("Die Suche als Hexziffern lesen"));
  note_.setObjectName("HexMonitorNote");
  searchRow_.addWidget(&field_, 1);
  searchRow_.addWidget(&hex_);
  searchRow_.addWidget(&back_);
  searchRow_.addWidget(&forward_);
  searchRow_.addWidget(&clear_);
  layout_.addLayout(&searchRow_);
  layout_.addWidget(&note_);
  layout_.addWidget(&view_, 1);
  connect(&back_, &QPushButton::clicked, this, [this] { Find(false); });
  connect(&forward_, &QPushButton::clicked, this, [this] { Find(true); });
  connect(&field_, &QLineEdit::returnPressed, this, [this] { Find(false); });
  connect(&clear_, &QPushButton::clicked, this, [this] {
    tap_.ClearRecord();
    // The old offset belongs to bytes just cleared; without it the next search starts from the
    // record's end or beginning.
    match_.reset();
    Tick();
  });
  connect(&timer_, &QTimer::timeout, this, &HexMonitorWindow::Tick);
}

QPoint HexMonitorWindow::PlaceBeside(const QRect& terminal, const QSize& size, const QRect& area) {
  int x = terminal.right() + 1 + kGapBesideTerminal;
  if (x + size.width() - 1 > area.right()) {
    // For a terminal from 700 to 1499 in an area from 0 to 1919, a window 600 wide would start at
    // 1508 and end at 2107, so it goes to 700 - 8 - 600 = 92.
    const int left = terminal.left() - kGapBesideTerminal - size.width();
    x = left >= area.left() ? left : area.right() + 1 - size.width();
  }
  const int y = std::min(terminal.top(), area.bottom() + 1 - size.height());
  // Applied last, so a window larger than the area keeps its top left corner inside it.
  return {std::max(x, area.left()), std::max(y, area.top())};
}

void HexMonitorWindow::OpenBeside(const QWidget& terminal) {
  // Must come before the placing, which uses size().
  resize(sizeHint());
  if (const QScreen* screen = terminal.screen()) {
    // Not shown yet, this window has no frame of its own: the terminal's is the measure.
    const QSize frame = terminal.frameGeometry().size() - terminal.geometry().size();
    const QPoint at =
        PlaceBeside(terminal.frameGeometry(), size() + frame, screen->availableGeometry());
    move(at);
  }
  show();
  raise();
  activateWindow();
}

void HexMonitorWindow::showEvent(QShowEvent* event) {
  tap_.SetRecording(true);
  timer_.start(kRefresh);
  Tick();
  QWidget::showEvent(event);
}

void HexMonitorWindow::closeEvent(QCloseEvent* event) {
  // Recording ends with the close event, which close() sends and hide() does not.
  tap_.SetRecording(false);
  timer_.stop();
  QWidget::closeEvent(event);
}

void HexMonitorWindow::Tick() {
  const std::uint64_t generation = tap_.Generation();
  if (generation == shownGeneration_) return;
  // The generation is read before the refresh, so a change that arrives in between is picked up by
  // the next tick.
  shownGeneration_ = generation;
  view_.Refresh();
}

void HexMonitorWindow::Find(bool forward) {
  const std::string text = field_.text().toStdString();
  std::optional<std::string> needle;
  if (hex_.isChecked()) {
    needle = ParseHexSearch(text);
    if (!needle) {
      note_.setText(kNoHex);
      return;
    }
  } else if (!text.empty()) {
    // Text as the line carries it: the characters' Windows-1252 bytes.
    needle.emplace();
    for (const QChar c : field_.text()) {
      // "ä" becomes the single byte E4 here, where the UTF-8 in text would have two.
      const std::optional<std::uint8_t> byte = ByteOfGlyph(c.unicode());
      if (!byte) {
        note_.setText(kNoByte);
        return;
      }
      needle->push_back(static_cast<char>(*byte));
    }
  }
  if (!needle) return;
  // Brings the view's rows and scroll range up to date, as ShowBytes scrolls by them.
  Tick();
  const std::optional<std::uint64_t> found = tap_.Read([&](const LineRecord& record) {
    // Going forward starts one byte past the match, so that it is not found again. The start comes
    // from the last match, not from rows selected with the mouse.
    const std::uint64_t from = match_ ? (forward ? *match_ + 1 : *match_)
                                      : (forward ? record.FirstOffset() : record.EndOffset());
    return record.Find(*needle, from, forward);
  });
  if (!found) {
    // Unlike a hit, a miss leaves match_ and the selection alone, so the next search goes on from
    // the same place.
    note_.setText(kNotFound);
    return;
  }
  note_.clear();
  match_ = found;
  view_.ShowBytes(*found, needle->size());
}

}  // namespace marlin
