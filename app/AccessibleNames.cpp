#include "app/AccessibleNames.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <array>

namespace marlin {
namespace {

struct AccessibleName {
  const char* component;  // the object name
  const char* name;
  const char* description;
};

constexpr std::array kNames{
    AccessibleName{"StaBar", "Statuszeile", "Meldungen zu Port, Schrift und Übertragungen"},
    AccessibleName{"LogChk", "LOG", "Empfangene Bytes an Logfile.txt anhängen"},
    AccessibleName{"SendePKGButton", "Sende PKG",
                   "Alle Dateien einer Paketdatei zum Empfänger des Zielrechners senden"},
    AccessibleName{"TextSendeButton", "Sende Datei",
                   "Eine Datei zum Empfänger des Zielrechners senden"},
    AccessibleName{"SetupButton", "Einstellungen", "Port, Baudrate und Schrift einstellen"},
    AccessibleName{"NullEdit", "Tastatur zum Zielrechner",
                   "Getippte Zeichen gehen an den Zielrechner"},
    AccessibleName{"ARPanel", "Statusleiste", ""},
    AccessibleName{"BoPanel", "Einstellungsleiste", ""},
    AccessibleName{"Plus", "Schrift größer", ""},
    AccessibleName{"MinusButton", "Schrift kleiner", ""},
    AccessibleName{"FontButton", "Schriftart", "Eine Schrift mit fester Zeichenbreite wählen"},
    AccessibleName{"BaudrateBox", "Baudrate", ""},
    AccessibleName{"PortComboBox", "Port", "COM-Port, an dem der Zielrechner hängt"},
    AccessibleName{"COMAktuButton", "Ports suchen", "Die Ports auflisten, die sich öffnen lassen"},
    AccessibleName{"BoOKButton", "OK", "Port und Baudrate übernehmen"},
};

}  // namespace

void NameForAssistiveTechnology(QWidget& window) {
  for (const AccessibleName& entry : kNames) {
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(entry.component));
    if (widget == nullptr) continue;
    widget->setAccessibleName(QString::fromUtf8(entry.name));
    widget->setAccessibleDescription(QString::fromUtf8(entry.description));
    // On Linux a combo box's accessible name is its text; its edit field carries the name.
    if (auto* box = qobject_cast<QComboBox*>(widget);
        box != nullptr && box->lineEdit() != nullptr) {
      box->lineEdit()->setAccessibleName(QString::fromUtf8(entry.name));
    }
  }
}

}  // namespace marlin
