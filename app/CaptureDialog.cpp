/*
 * Lets the user start and stop a capture of the received bytes and watch its progress. Start and
 * Stop act on a ReceiveCapture held by reference, which must outlive the dialog, and then call
 * ShowState, which a timer also repeats. The controls follow what the capture itself reports, not
 * which button was pressed. Closing the dialog leaves a running capture on.
 */
#include "app/CaptureDialog.h"

#include <exception>

#include "platform/PathText.h"

namespace marlin {

namespace {

// The byte count is polled, four times a second.
constexpr std::chrono::milliseconds kStateRefresh{250};

}  // namespace

QString CaptureState(const ReceiveCapture& capture) {
  if (!capture.IsOpen()) return QStringLiteral("Mitschnitt aus");
  // The path goes in last, so that a percent sign and digit in it are not taken for a placeholder.
  return QStringLiteral("Mitschnitt läuft: %1 Bytes nach %2")
      .arg(capture.Written())
      .arg(QString::fromStdString(PathText(capture.Path())));
}

// Preselects the form of a running capture, otherwise lines.
CaptureDialog::CaptureDialog(ReceiveCapture& capture, std::filesystem::path path,
                             std::function<void(const QString&)> showError, QWidget* parent)
    : QDialog(parent),
      capture_(capture),
      path_(std::move(path)),
      showError_(std::move(showError)),
      layout_(this),
      lines_(QStringLiteral("Zeilen, jede mit ihrer Zeit")),
      hex_(QStringLiteral("Hex-Zeilen mit Zeit, wie im Hex-Monitor")),
      buttons_(QDialogButtonBox::Close),
      start_(QStringLiteral("Starten")),
      stop_(QStringLiteral("Beenden")) {
  setObjectName("CaptureDialog");
  setWindowTitle(QStringLiteral("Mitschnitt"));
  where_.setText(QStringLiteral("Schreibt das Empfangene mit Zeiten an das Ende von %1")
                     .arg(QString::fromStdString(PathText(path_))));
  where_.setWordWrap(true);
  where_.setTextInteractionFlags(Qt::TextSelectableByMouse);
  (capture_.IsOpen() && capture_.Form() == CaptureForm::kHex ? hex_ : lines_).setChecked(true);
  state_.setObjectName("CaptureState");
  buttons_.button(QDialogButtonBox::Close)->setText(QStringLiteral("Schließen"));
  // Buttons with ActionRole neither accept nor reject, so the dialog stays open after a click.
  buttons_.addButton(&start_, QDialogButtonBox::ActionRole);
  buttons_.addButton(&stop_, QDialogButtonBox::ActionRole);
  for (QWidget* widget : std::initializer_list<QWidget*>{&where_, &lines_, &hex_, &state_}) {
    layout_.addWidget(widget);
  }
  layout_.addWidget(&buttons_);
  connect(&start_, &QPushButton::clicked, this, &CaptureDialog::Start);
  connect(&stop_, &QPushButton::clicked, this, &CaptureDialog::Stop);
  connect(&buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(&timer_, &QTimer::timeout, this, &CaptureDialog::ShowState);
  timer_.start(kStateRefresh);
  // Fills in the state at once instead of after the first timeout.
  ShowState();
}

void CaptureDialog::Start() {
  try {
    capture_.Open(path_, hex_.isChecked() ? CaptureForm::kHex : CaptureForm::kLines);
  } catch (const std::exception& e) {  // an IoError above all: the capture stays off
    showError_(QString::fromUtf8(e.what()));
  }
  // Runs after a failure too, which leaves Starten enabled for another try.
  ShowState();
}

void CaptureDialog::Stop() {
  try {
    capture_.Close();
  } catch (const std::exception& e) {  // an IoError: what was buffered is lost, and said so
    showError_(QString::fromUtf8(e.what()));
  }
  ShowState();
}

// The form is locked while a capture runs, since Start reads it only when opening.
void CaptureDialog::ShowState() {
  const bool on = capture_.IsOpen();
  state_.setText(CaptureState(capture_));
  start_.setEnabled(!on);
  stop_.setEnabled(on);
  lines_.setEnabled(!on);
  hex_.setEnabled(!on);
}

}  // namespace marlin
