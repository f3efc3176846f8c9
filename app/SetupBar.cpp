#include "app/SetupBar.h"

#include <QStandardItemModel>
#include <optional>

namespace marlin {

namespace {

// A text offered to a setup box that is no entry of it, named in the status line.
const QString kNoRate = QStringLiteral("Keine Baudrate: ");
const QString kNoPort = QStringLiteral("Kein Port: ");

std::int32_t DigitsOf(const QString& text) {
  return DigitsValue(text.toLatin1().toStdString());
}

// A scan's port list also names the ports that are there but refused, greyed out, with the
// reason as their tooltip: the user can read why, but not pick them.
void AddRefusedPort(QComboBox& box, const QString& text, const OpenFailure& failure) {
  box.addItem(text);
  const int row = box.count() - 1;
  box.setItemData(row, QString::fromStdString(DescribeOpenFailure(failure)), Qt::ToolTipRole);
  if (auto* model = qobject_cast<QStandardItemModel*>(box.model())) {
    model->item(row)->setEnabled(false);
  }
}

}  // namespace

QString BaudText(std::int32_t baud) {
  return QString::number(baud) + " Baud";
}

QString PortText(std::int32_t port) {
  return "COM " + QString::number(port);
}

SetupBar::SetupBar(Parts parts) : parts_(parts) {}

void SetupBar::Connect() {
  // Only changes by the user: a pick from the list or the wheel, and a text pasted or
  // dropped into the field. The program calls HWChanged itself after setting a text.
  for (QComboBox* box : {&parts_.baudBox, &parts_.portBox}) {
    QObject::connect(box, &QComboBox::activated, box, [this] { HWChanged(); });
  }
  QObject::connect(&parts_.baudBox, &TSetupBox::Offered, &parts_.baudBox,
                   [this](const QString& text) { OfferRate(text); });
  QObject::connect(&parts_.portBox, &TSetupBox::Offered, &parts_.portBox,
                   [this](const QString& text) { OfferPort(text); });
}

void SetupBar::ClearBoxes() {
  for (QComboBox* box : {&parts_.portBox, &parts_.baudBox}) {
    box->clear();
    box->clearEditText();
  }
}

void SetupBar::ApplySettings() {
  const TSettings& settings = parts_.settings;
  parts_.session.SelectPort(settings.ComNumber, settings.Baud);
  const QString baudText = BaudText(settings.Baud);
  parts_.baudBox.setEditText(baudText);
  parts_.portBox.setEditText(PortText(settings.ComNumber));
  for (std::int32_t rate : BaudChoices) parts_.baudBox.addItem(BaudText(rate));
  // Adding the first item to an empty box selects it; the stored rate's text stays.
  ShowBoxText(parts_.baudBox, baudText);
}

void SetupBar::SetupButtonClick() {
  parts_.normalBar.hide();
  parts_.setupBar.show();
}

void SetupBar::BoOKButtonClick() {
  parts_.setupBar.hide();
  parts_.normalBar.show();
}

void SetupBar::HWChanged() {
  TSettings& settings = parts_.settings;
  settings.ComNumber = DigitsOf(parts_.portBox.currentText());
  settings.Baud = DigitsOf(parts_.baudBox.currentText());
  parts_.session.ChangePort(settings.ComNumber, settings.Baud);
}

void SetupBar::OfferRate(const QString& text) {
  const std::optional<std::int32_t> rate = RateBoxEntry(text);
  if (!rate) {
    parts_.session.Answer((kNoRate + text).toStdString());
    return;
  }
  ShowBoxText(parts_.baudBox, BaudText(*rate));
  HWChanged();
}

void SetupBar::OfferPort(const QString& text) {
  const std::optional<std::int32_t> port = PortBoxEntry(text);
  if (!port) {
    parts_.session.Answer((kNoPort + text).toStdString());
    return;
  }
  ShowBoxText(parts_.portBox, PortText(*port));
  HWChanged();
}

void SetupBar::ComAktuButtonClick() {
  if (!parts_.session.StartScan()) return;
  scanSaved_ = parts_.portBox.currentText();
}

void SetupBar::ShowScanResult(const std::vector<ScannedPort>& ports) {
  QComboBox& box = parts_.portBox;
  box.clear();
  box.clearEditText();
  std::int32_t last = -1;
  for (const ScannedPort& port : ports) {
    if (port.opened) {
      last = port.number;
      box.addItem(PortText(port.number));
    } else {
      AddRefusedPort(box, PortText(port.number), port.failure);
    }
  }
  // Adding items selects the first one; the box shows the saved or the highest port.
  if (!scanSaved_.isEmpty()) {
    ShowBoxText(box, scanSaved_);
  } else if (last > 0) {
    ShowBoxText(box, PortText(last));
  } else {
    ShowBoxText(box, QString());
  }
  HWChanged();
}

}  // namespace marlin
