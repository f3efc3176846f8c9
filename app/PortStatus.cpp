#include "app/PortStatus.h"

#include <QStandardItemModel>

namespace marlin {

namespace {

const char* const kOpenText = " offen";
const char* const kNoAccessText = " kein Zugriff";
const char* const kLostText = " getrennt";
const char* const kConnectingText = " verbinde …";
const char* const kLostReason =
    "Das Gerät ist getrennt. Sobald es wieder da ist, wird der Port mit denselben "
    "Einstellungen wieder geöffnet.";
const char* const kConnectionLostReason =
    "Die Verbindung ist getrennt. Marlin verbindet sich von selbst wieder, mit denselben "
    "Einstellungen.";
const char* const kRawTcpNote =
    "Rohes TCP: die Baudrate lässt sich über diese Verbindung nicht einstellen; es gilt, "
    "was der Server für die Leitung eingestellt hat.";

}  // namespace

QString ReasonText(const OpenFailure& failure) {
  return QString::fromStdString(DescribeOpenFailure(failure));
}

PortStatus::PortStatus(QLineEdit& staBar, TComPort& port)
    : staBar_(staBar), port_(port), watch_(port) {
  // A tooltip explains the port report it came with, and no other text of the status line.
  QObject::connect(&staBar_, &QLineEdit::textChanged, &staBar_,
                   [this] { staBar_.setToolTip(QString()); });
}

void PortStatus::ShowOpenResult(bool opened) {
  connecting_ = !opened && port_.Connecting();
  // A connection can come up between Open's answer and this look at it.
  opened = opened || port_.ConfigOK();
  if (connecting_) {
    Show(kConnectingText, QString());
  } else if (!opened) {
    Show(kNoAccessText, ReasonText(port_.LastOpenFailure()));
  } else if (!port_.RateSettable()) {
    Show(kOpenText, QString::fromUtf8(kRawTcpNote));
  } else {
    Show(kOpenText, QString());
  }
}

void PortStatus::Tick() {
  if (connecting_ && !port_.Connecting()) ShowOpenResult(port_.ConfigOK());
  switch (watch_.Tick(LineWatch::Clock::now())) {
    case LineWatch::Event::kNone:
      return;
    case LineWatch::Event::kLost:
      ShowLost(QString());
      return;
    case LineWatch::Event::kReopened:
      ShowOpenResult(true);
      return;
    case LineWatch::Event::kReopenFailed:
      // A network port stays "getrennt" while it is tried again; why the last attempt
      // failed is in the tooltip.
      if (port_.Remote()) {
        ShowLost(ReasonText(port_.LastOpenFailure()));
      } else {
        ShowOpenResult(false);
      }
      return;
  }
}

void PortStatus::ShowLost(const QString& why) {
  QString reason = QString::fromUtf8(port_.Remote() ? kConnectionLostReason : kLostReason);
  if (!why.isEmpty()) reason += "\n" + why;
  Show(kLostText, reason);
}

void PortStatus::Show(const char* state, const QString& reason) {
  staBar_.setText("COM " + QString::number(port_.Port()) + " (" + QString::number(port_.Baud()) +
                  " Bd)" + QString::fromUtf8(state));
  staBar_.setToolTip(reason);
}

void AddRefusedPort(QComboBox& box, const QString& text, const OpenFailure& failure) {
  box.addItem(text);
  const int row = box.count() - 1;
  box.setItemData(row, ReasonText(failure), Qt::ToolTipRole);
  // The user can read why, but not pick a port that cannot be opened.
  if (auto* model = qobject_cast<QStandardItemModel*>(box.model())) {
    model->item(row)->setEnabled(false);
  }
}

}  // namespace marlin
