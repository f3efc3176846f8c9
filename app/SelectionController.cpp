/*
 * Turns mouse input on the display into a text selection, clipboard copies and context menu
 * requests. An event filter on the display passes presses, moves and releases to handlers that map
 * the pixel to a cell, with the row given as a history line, and update one shared selection
 * against the grid. The renderer asks that same selection, through a query set in the constructor,
 * which cells to draw as selected. Presses, drags and copies run followHistory_ first, so that
 * lines and selection agree on the rows the history has taken. Typing, file transfers and dialogs
 * leave as signals.
 */
#include "app/SelectionController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>

namespace marlin {

namespace {

constexpr int kClicksForWord = 2;
constexpr int kClicksForRow = 3;

}  // namespace

// Members are initialised in the order the class declares them, so menu_ has to stay declared
// before the actions that are added to it here.
SelectionController::SelectionController(TDisplay& display, Renderer& renderer, ScreenGrid& grid,
                                         const HistoryView& view,
                                         std::function<void()> followHistory, QObject* parent)
    : QObject(parent),
      display_(display),
      renderer_(renderer),
      grid_(grid),
      view_(view),
      followHistory_(std::move(followHistory)),
      menu_(&display),
      copyAction_(menu_.addAction(QStringLiteral("Kopieren"))),
      pasteAction_(menu_.addAction(QStringLiteral("Einfügen"))),
      typeFileAction_(menu_.addAction(QStringLiteral("Textdatei tippen …"))) {
  menu_.setObjectName("DisplayMenu");
  connect(copyAction_, &QAction::triggered, this, [this] { Copy(QClipboard::Clipboard); });
  connect(pasteAction_, &QAction::triggered, this, [this] {
    emit TypeRequested(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
  });
  connect(typeFileAction_, &QAction::triggered, this, &SelectionController::TypeFileRequested);
  AddFileTransfers();
  AddLineTools();
  // The renderer asks by display row, the selection holds lines: converting at each query keeps
  // the highlight on its text when the view is scrolled.
  renderer_.SetSelectedQuery(
      [this](int col, int row) { return selection_.Contains(col, view_.LineOfRow(row)); });
  display_.installEventFilter(this);
}

bool SelectionController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &display_) {
    switch (event->type()) {
      // Widgets get the second press of a double click as a double-click event; the clicks
      // in a row are counted here, so both are presses.
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        Press(static_cast<const QMouseEvent&>(*event));
        break;
      case QEvent::MouseMove:
        Move(static_cast<const QMouseEvent&>(*event));
        break;
      case QEvent::MouseButtonRelease:
        Release(static_cast<const QMouseEvent&>(*event));
        break;
      case QEvent::ContextMenu:
        ShowMenu(static_cast<const QContextMenuEvent&>(*event).globalPos());
        // Handled here, so the display does not get this event; the mouse events above go on to
        // it.
        return true;
      default:
        break;
    }
  }
  // Presses go on to the display: its click moves the focus to the sink.
  return QObject::eventFilter(watched, event);
}

// With cells 8 pixels wide, offset 17 gives column 2. Offsets below zero need their own case,
// since integer division would turn -3 into column 0 instead of -1. There is no upper limit: a
// position beyond the last column or row gives a cell outside the grid.
CellPos SelectionController::CellAt(const QPoint& pos) const {
  const QRect origin = renderer_.CellRect(0, 0);
  const auto cell = [](int offset, int size) {
    return offset < 0 ? -1 : offset / std::max(size, 1);
  };
  return {cell(pos.x() - origin.x(), origin.width()),
          view_.LineOfRow(cell(pos.y() - origin.y(), origin.height()))};
}

SelectionUnit SelectionController::NextClickUnit(const QMouseEvent& event, CellPos at) {
  const quint64 interval = static_cast<quint64>(QApplication::doubleClickInterval());
  // Time runs from the previous press, not from the first of the row. The subtraction is unsigned,
  // so a timestamp earlier than the last one wraps to a huge value and starts a new row.
  const bool inRow =
      clicksInRow_ > 0 && at == lastPressAt_ && event.timestamp() - lastPressTime_ <= interval;
  // A fourth click starts over with a single one.
  clicksInRow_ = inRow && clicksInRow_ < kClicksForRow ? clicksInRow_ + 1 : 1;
  lastPressAt_ = at;
  lastPressTime_ = event.timestamp();
  if (clicksInRow_ == kClicksForWord) return SelectionUnit::Word;
  if (clicksInRow_ == kClicksForRow) return SelectionUnit::Row;
  return SelectionUnit::Cell;
}

void SelectionController::Press(const QMouseEvent& event) {
  // Must precede CellAt, which would otherwise turn the pixel into a line by an outdated view.
  followHistory_();
  const CellPos at = CellAt(event.position().toPoint());
  if (event.button() == Qt::LeftButton) {
    const SelectionUnit unit = NextClickUnit(event, at);
    grid_.With([&](const ScreenGrid& grid) { selection_.Begin(at, unit, grid); });
    dragging_ = true;
    ShowSelection();
  } else if (event.button() == Qt::MiddleButton) {
    selection_.Clear();
    ShowSelection();
    emit TypeRequested(QGuiApplication::clipboard()->text(QClipboard::Selection));
  }
}

void SelectionController::Move(const QMouseEvent& event) {
  if (!dragging_ || !(event.buttons() & Qt::LeftButton)) return;
  followHistory_();
  // Taken after followHistory_, so that only the effect of Extend counts as a change below.
  const bool wasEmpty = selection_.Empty();
  const CellPos first = selection_.First();
  const CellPos last = selection_.Last();
  const CellPos to = CellAt(event.position().toPoint());
  grid_.With([&](const ScreenGrid& grid) { selection_.Extend(to, grid); });
  // A move within a cell changes nothing to draw.
  if (selection_.Empty() != wasEmpty || selection_.First() != first || selection_.Last() != last) {
    ShowSelection();
  }
}

// A click that selected nothing leaves the primary selection as it was. Otherwise Remember runs
// once the drag is over, because from then on CheckGrid tests the selected cells for changes.
void SelectionController::Release(const QMouseEvent& event) {
  if (event.button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  if (selection_.Empty()) return;
  grid_.With([&](const ScreenGrid& grid) { selection_.Remember(grid); });
  Copy(QClipboard::Selection);
}

void SelectionController::CheckGrid(std::int32_t moved) {
  if (selection_.Empty()) return;
  // The selection moves with its text before it is compared, or it would be held against the wrong
  // lines. During a drag changed cells do not end it; it is dropped then only if the move left it
  // empty.
  const bool changed = grid_.With([&](const ScreenGrid& grid) {
    selection_.LinesMoved(moved, grid);
    return selection_.Empty() || (!dragging_ && selection_.Changed(grid));
  });
  if (!changed) return;
  selection_.Clear();
  ShowSelection();
}

// Does not run followHistory_ itself; Copy does so before calling it.
QString SelectionController::SelectedText() const {
  return grid_.With(
      [this](const ScreenGrid& grid) { return QString::fromStdU16String(selection_.Text(grid)); });
}

void SelectionController::Copy(QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Only X has a primary selection; elsewhere a release copies nothing.
  if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return;
  followHistory_();
  // Tested only after followHistory_, as bringing the selection up to date may empty it. An empty
  // selection leaves the clipboard's content alone.
  if (!selection_.Empty()) clipboard->setText(SelectedText(), mode);
}

void SelectionController::ShowMenu(const QPoint& globalPos) {
  copyAction_->setEnabled(!selection_.Empty());
  pasteAction_->setEnabled(!QGuiApplication::clipboard()->text(QClipboard::Clipboard).isEmpty());
  // Returns without waiting for a choice, so the actions read the selection and clipboard again
  // when triggered.
  menu_.popup(globalPos);
}

void SelectionController::AddFileTransfers() {
  menu_.addSeparator();
  const std::pair<const char*, FileTransferKind> entries[] = {
      {"XMODEM senden …", FileTransferKind::kXmodemSend},
      {"XMODEM empfangen …", FileTransferKind::kXmodemReceive},
      {"YMODEM senden …", FileTransferKind::kYmodemSend},
      {"YMODEM empfangen …", FileTransferKind::kYmodemReceive},
  };
  for (const auto& [text, kind] : entries) {
    // The kind is captured by value, since the table is gone by the time the action is triggered.
    connect(menu_.addAction(QString::fromUtf8(text)), &QAction::triggered, this,
            [this, kind = kind] { emit FileTransferRequested(kind); });
  }
}

void SelectionController::AddLineTools() {
  menu_.addSeparator();
  // QMenu shows no tooltips by default, and the F-key entry relies on its own.
  menu_.setToolTipsVisible(true);
  // Kept as a member because MacroAction() dereferences it; it is null until this has run.
  macroAction_ = menu_.addAction(QStringLiteral("Tasten F1 bis F12 …"));
  connect(macroAction_, &QAction::triggered, this, &SelectionController::MacroDialogRequested);
  connect(menu_.addAction(QStringLiteral("Hex-Monitor")), &QAction::triggered, this,
          &SelectionController::HexMonitorRequested);
  connect(menu_.addAction(QStringLiteral("Mitschnitt …")), &QAction::triggered, this,
          &SelectionController::CaptureRequested);
}

// A selection change redraws every cell, each with or without the selection's look.
void SelectionController::ShowSelection() {
  renderer_.DisplayPaint();
  display_.ShowTick(display_.rect());
}

}  // namespace marlin
