/*
 * Shows the session's file transfer in a panel at the window's upper right. Update polls the
 * session, fills the bar and the text, and only then places and shows the panel.
 */
#include "app/TransferProgress.h"

namespace marlin {

namespace {

constexpr int kMargin = 8;
constexpr int kPanelWidth = 320;

}  // namespace

// The child widgets are members, destroyed before the QFrame base, so it finds none left to
// delete.
TransferProgress::TransferProgress(QWidget& window, const TerminalSession& session)
    : QFrame(&window), session_(session), bar_(this), text_(this), layout_(this) {
  setObjectName(QStringLiteral("TransferProgress"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  // The panel only shows; keys and clicks stay the terminal's.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  bar_.setObjectName(QStringLiteral("TransferBar"));
  bar_.setRange(0, 100);
  text_.setObjectName(QStringLiteral("TransferText"));
  text_.setWordWrap(true);
  layout_.addWidget(&bar_);
  layout_.addWidget(&text_);
  setFixedWidth(kPanelWidth);
  hide();
}

void TransferProgress::Update() {
  const std::optional<FileTransferView> view = session_.FileTransferProgress();
  if (!view) {
    hide();
    return;
  }
  // Without a known size the bar runs without end.
  bar_.setRange(0, view->percent ? 100 : 0);
  // Tests whether a percentage exists, not its value: 0 percent is still shown.
  if (view->percent) bar_.setValue(*view->percent);
  const QString text = QString::fromUtf8(view->text);
  if (text_.text() != text) text_.setText(text);
  setToolTip(text);
  Place();
  if (!isVisible()) {
    show();
    raise();
  }
}

void TransferProgress::Place() {
  // The text may have changed the height. In a window 800 wide the panel then sits at x = 800 -
  // 320 - 8 = 472.
  adjustSize();
  const QWidget& window = *parentWidget();
  move(window.width() - width() - kMargin, kMargin);
}

}  // namespace marlin
