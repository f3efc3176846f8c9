#include "app/ScrollbackController.h"

#include <QApplication>
#include <QWheelEvent>
#include <string>

#include "app/DialogPath.h"
#include "platform/Files.h"
#include "terminal/LineText.h"

namespace marlin {

namespace {

constexpr int kEighthsPerNotch = 120;

}  // namespace

ScrollbackController::ScrollbackController(Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      find_({parts_.session, [this] { Repaint(); }, parts_.followHistory, parts_.focusSink},
            &parts_.window),
      saveDialog_(&parts_.window, QString::fromUtf8(kSaveTitle)) {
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
  parts_.renderer.SetView(parts_.session.View());
  parts_.renderer.SetFoundQuery([this](int col, int row) { return find_.Found(col, row); });
  parts_.keys.KeepKeys(find_);
  connect(&parts_.keys, &KeyRouter::ScrollRequested, this, &ScrollbackController::Scroll);
  parts_.display.installEventFilter(this);
}

bool ScrollbackController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &parts_.display && event->type() == QEvent::Wheel) {
    const auto& wheel = static_cast<const QWheelEvent&>(*event);
    wheelRest_ += wheel.angleDelta().y();
    const int notches = wheelRest_ / kEighthsPerNotch;
    wheelRest_ -= notches * kEighthsPerNotch;
    // Turning the wheel away from the user looks back.
    if (notches != 0) Scroll(notches * kRowsPerNotch);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void ScrollbackController::Scroll(std::int32_t rows) {
  parts_.followHistory();
  parts_.session.ScrollView(rows);
  parts_.display.ShowTick(parts_.renderer.PaintChanges());
}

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
  if (saveDialog_.selectedFiles().isEmpty()) saveDialog_.selectFile(QString::fromUtf8(kSaveName));
  std::optional<QString> chosen;
  if (parts_.runSaveDialog) {
    chosen = parts_.runSaveDialog(saveDialog_);
  } else if (saveDialog_.exec() == QDialog::Accepted && !saveDialog_.selectedFiles().isEmpty()) {
    chosen = saveDialog_.selectedFiles().front();
  }
  parts_.window.activateWindow();
  parts_.focusSink();
  if (!chosen) return;
  try {
    ReplaceAtomically(FollowLinks(PathFromDialog(*chosen)), text);
  } catch (const std::exception& e) {  // an IoError above all; nothing may leave a handler
    parts_.showError(QString::fromUtf8(e.what()));
  }
}

void ScrollbackController::ClearHistory() {
  parts_.session.ClearHistory();
  parts_.followHistory();
  Repaint();
}

}  // namespace marlin
