/*
 * Lets the user look back through the terminal's history by wheel, key or scroll bar, and search,
 * save or clear it from the menu. Wheel turns, key requests and bar drags all end in Scroll, which
 * moves the session's view, draws the difference and then sets the bar to match. The bar is both
 * input and output, so settingBar_ tells its own updates from the user's. Search and clearing
 * change the look of cells anywhere, so they go through the full Repaint instead.
 */
#include "app/ScrollbackController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <string>

#include "app/DialogPath.h"
#include "platform/Files.h"
#include "terminal/LineText.h"

namespace marlin {

namespace {

// Qt gives wheel turns in eighths of a degree; a usual notch is 15 degrees, so 15 * 8 = 120.
constexpr int kEighthsPerNotch = 120;
// The mouse this near the display's right edge shows the scroll bar.
constexpr int kNearEdge = 3 * ScrollbackController::kScrollBarWidth;

}  // namespace

// The initialisers after the move read parts_, because parts has been moved from by then.
ScrollbackController::ScrollbackController(Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      find_({parts_.session, [this] { Repaint(); }, parts_.followHistory, parts_.focusSink,
             [this](int col, int row, int count) {
               // A match of 5 cells at column 10 spans the cells 10 to 14. The shift by pos()
               // turns display coordinates into those of the display's parent.
               const Renderer& renderer = parts_.renderer;
               return renderer.CellRect(col, row)
                   .united(renderer.CellRect(col + count - 1, row))
                   .translated(parts_.display.pos());
             }},
            &parts_.window),
      saveDialog_(&parts_.window, QString::fromUtf8(kSaveTitle)),
      saveName_(QString::fromUtf8(kSaveName)),
      scrollBar_(Qt::Vertical, &parts_.display) {
  saveDialog_.setObjectName("SaveHistoryDialog");
  saveDialog_.setAcceptMode(QFileDialog::AcceptSave);
  saveDialog_.setFileMode(QFileDialog::AnyFile);
  saveDialog_.setNameFilters(
      {QStringLiteral("Textdateien (*.txt)"), QStringLiteral("Alle Dateien (*)")});
  saveDialog_.setDefaultSuffix("txt");
  parts_.menu.addSeparator();
  QAction* find = parts_.menu.addAction(QStringLiteral("Suchen …"));
  QAction* save = parts_.menu.addAction(QStringLiteral("Verlauf speichern …"));
  QAction* clear = parts_.menu.addAction(QStringLiteral("Verlauf löschen"));
  connect(find, &QAction::triggered, this, &ScrollbackController::OpenFindBar);
  connect(save, &QAction::triggered, this, &ScrollbackController::SaveHistory);
  connect(clear, &QAction::triggered, this, &ScrollbackController::ClearHistory);
  // The renderer keeps this view's address, not a copy, so the view must stay where it is while
  // the renderer draws.
  parts_.renderer.SetView(parts_.session.View());
  parts_.renderer.SetFoundQuery([this](int col, int row) { return find_.Found(col, row); });
  parts_.keys.KeepKeys(find_);
  connect(&parts_.keys, &KeyRouter::ScrollRequested, this, &ScrollbackController::Scroll);
  scrollBar_.setObjectName("HistoryScrollBar");
  scrollBar_.setAccessibleName(QStringLiteral("Verlauf"));
  scrollBar_.setFocusPolicy(Qt::NoFocus);
  scrollBar_.setCursor(Qt::ArrowCursor);
  scrollBar_.hide();
  scrollBar_.installEventFilter(this);
  connect(&scrollBar_, &QScrollBar::valueChanged, this, &ScrollbackController::ScrollBarMoved);
  // Moves without a button held tell whether the mouse is near the scroll bar's edge.
  parts_.display.setMouseTracking(true);
  parts_.display.installEventFilter(this);
}

// Mouse moves, leaving and resizing are only observed and still reach the display; wheel events
// are consumed here.
bool ScrollbackController::eventFilter(QObject* watched, QEvent* event) {
  // Over the bar the mouse is near the edge; leaving it, it is away or over the display,
  // which then tells.
  if (watched == &scrollBar_ && event->type() == QEvent::Leave) {
    mouseNear_ = false;
    UpdateScrollBar();
  }
  if (watched != &parts_.display) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::MouseMove) {
    const auto& move = static_cast<const QMouseEvent&>(*event);
    mouseNear_ = move.position().x() >= parts_.display.width() - kNearEdge;
    UpdateScrollBar();
  } else if (event->type() == QEvent::Leave) {
    mouseNear_ = false;
    UpdateScrollBar();
  } else if (event->type() == QEvent::Resize) {
    // No layout places the bar, so its geometry has to follow the display's size by hand.
    UpdateScrollBar();
  }
  if (event->type() == QEvent::Wheel) {
    const auto& wheel = static_cast<const QWheelEvent&>(*event);
    // Fine wheels send parts of a notch, which add up here: three turns of 50 make 150, giving one
    // notch and a rest of 30. Division truncates towards zero, so -150 gives -1 and -30.
    wheelRest_ += wheel.angleDelta().y();
    const int notches = wheelRest_ / kEighthsPerNotch;
    wheelRest_ -= notches * kEighthsPerNotch;
    // Turning the wheel away from the user looks back.
    if (notches != 0) Scroll(notches * kRowsPerNotch);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Positive rows go back into the history, negative ones towards the live screen.
void ScrollbackController::Scroll(std::int32_t rows) {
  parts_.followHistory();
  parts_.session.ScrollView(rows);
  parts_.display.ShowTick(parts_.renderer.PaintChanges());
  UpdateScrollBar();
}

void ScrollbackController::LinesMoved(std::int32_t moved) {
  find_.LinesMoved(moved);
  UpdateScrollBar();
}

// The bar's value counts from the oldest row, so that its bottom is the live screen.
void ScrollbackController::UpdateScrollBar() {
  const HistoryView& view = parts_.session.View();
  const QWidget& display = parts_.display;
  // setRange and setValue can emit valueChanged, which would scroll again from in here;
  // ScrollBarMoved ignores it while this is set.
  settingBar_ = true;
  scrollBar_.setGeometry(display.width() - kScrollBarWidth, 0, kScrollBarWidth, display.height());
  scrollBar_.setRange(0, view.Depth());
  scrollBar_.setPageStep(HistoryView::kRows);
  // The range must be set first, as the bar clamps its value to it. With a depth of 500, offset 0
  // gives 500, the bottom, and offset 120 gives 380.
  scrollBar_.setValue(view.Depth() - view.Offset());
  settingBar_ = false;
  // A held slider keeps the bar visible even when dragged down to the live screen with the mouse
  // away from the edge.
  const bool shown = view.Depth() > 0 && (!view.Live() || mouseNear_ || scrollBar_.isSliderDown());
  if (shown != scrollBar_.isVisible()) scrollBar_.setVisible(shown);
}

void ScrollbackController::ScrollBarMoved(int value) {
  if (settingBar_) return;
  const HistoryView& view = parts_.session.View();
  // Depth minus value is the offset asked for; Scroll wants the difference. With depth 500, value
  // 350 and offset 120, it scrolls 30 rows back.
  Scroll(view.Depth() - value - view.Offset());
}

void ScrollbackController::Answer(const QString& text, const QString& reason) {
  parts_.session.Answer(text.toStdString(), reason.toStdString());
}

// PaintChanges may look only at dirty cells on the live screen and miss those whose match mark
// changed, so every cell is collected again.
void ScrollbackController::Repaint() {
  parts_.renderer.DisplayPaint();
  parts_.display.ShowTick(parts_.display.rect());
}

void ScrollbackController::OpenFindBar() {
  find_.Open(parts_.display.geometry());
}

void ScrollbackController::SaveHistory() {
  // What the history and the screen hold as the user asks is what gets written.
  const std::string text =
      parts_.session.Grid().With([](const ScreenGrid& grid) { return ScrollbackText(grid); });
  // The dialog's own list of selected files names its folder while nothing is typed.
  saveDialog_.selectFile(saveName_);
  // Stays empty when the user cancels.
  std::optional<QString> chosen;
  if (parts_.runSaveDialog) {
    chosen = parts_.runSaveDialog(saveDialog_);
  } else if (saveDialog_.exec() == QDialog::Accepted && !saveDialog_.selectedFiles().isEmpty()) {
    chosen = saveDialog_.selectedFiles().front();
  }
  // Done before the early return, so that focus goes back after a cancelled dialog too.
  parts_.window.activateWindow();
  parts_.focusSink();
  if (!chosen) return;
  try {
    ReplaceAtomically(FollowLinks(PathFromDialog(*chosen)), text);
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    parts_.showError(QString::fromUtf8(e.what()));
    return;
  }
  const QFileInfo saved(*chosen);
  // Only a successful save changes the name proposed next time.
  saveName_ = saved.fileName();
  const auto lines = std::count(text.begin(), text.end(), '\n');
  Answer(QStringLiteral("Verlauf gespeichert: %1 Zeilen in %2").arg(lines).arg(saveName_),
         QDir::toNativeSeparators(saved.absoluteFilePath()));
}

void ScrollbackController::ClearHistory() {
  parts_.session.ClearHistory();
  parts_.followHistory();
  Repaint();
  UpdateScrollBar();
  Answer(QString::fromUtf8(kCleared));
}

}  // namespace marlin
