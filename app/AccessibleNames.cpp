#include "app/AccessibleNames.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <array>

#include "app/StatusField.h"

namespace marlin {
namespace {

const char* const kStatusDescription = "Meldungen zu Port, Schrift und Übertragungen";

struct AccessibleName {
  const char* component;  // the object name
  const char* name;
  const char* description;
};

// A name begins with the caption the control shows, so that a user who says what he sees
// reaches it; what the caption does not say goes into the description.
constexpr std::array kNames{
    AccessibleName{"StaBar", "Statuszeile", kStatusDescription},
    AccessibleName{"LogChk", "LOG", "Empfangene Bytes an Logfile.txt anhängen"},
    AccessibleName{"SendePKGButton", "Sende PKG",
                   "Alle Dateien einer Paketdatei zum Empfänger des Zielrechners senden"},
    AccessibleName{"TextSendeButton", "Sende Datei",
                   "Eine Datei zum Empfänger des Zielrechners senden"},
    AccessibleName{"SetupButton", "Setup", "Einstellungen: Port, Baudrate und Schrift"},
    AccessibleName{"NullEdit", "Tastatur zum Zielrechner",
                   "Getippte Zeichen gehen an den Zielrechner"},
    AccessibleName{"ARPanel", "Statusleiste", ""},
    AccessibleName{"BoPanel", "Einstellungsleiste", ""},
    AccessibleName{"Plus", "+ Schrift größer", ""},
    AccessibleName{"MinusButton", "- Schrift kleiner", ""},
    AccessibleName{"FontButton", "Font", "Schriftart: eine Schrift mit fester Zeichenbreite"},
    AccessibleName{"BaudrateBox", "Baudrate", ""},
    AccessibleName{"PortComboBox", "Port", "COM-Port, an dem der Zielrechner hängt"},
    AccessibleName{"BoStaBar", "Statuszeile", kStatusDescription},
    AccessibleName{"COMAktuButton", "Scan",
                   "Ports suchen: die Ports auflisten, die sich öffnen lassen"},
    AccessibleName{"BoOKButton", "OK", "Port und Baudrate übernehmen"},
};

}  // namespace

void NameForAssistiveTechnology(QWidget& window) {
  for (const AccessibleName& entry : kNames) {
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(entry.component));
    if (widget == nullptr) continue;
    widget->setAccessibleName(QString::fromUtf8(entry.name));
    // A status line's description gives way to the reason behind its text.
    if (auto* status = qobject_cast<StatusField*>(widget)) {
      status->SetDescription(QString::fromUtf8(entry.description));
    } else {
      widget->setAccessibleDescription(QString::fromUtf8(entry.description));
    }
    // On Linux a combo box's accessible name is its text; its edit field carries the name.
    if (auto* box = qobject_cast<QComboBox*>(widget);
        box != nullptr && box->lineEdit() != nullptr) {
      box->lineEdit()->setAccessibleName(QString::fromUtf8(entry.name));
    }
  }
}

}  // namespace marlin
