/*
 * Answers the command line around Qt's start: help and version on one side, leftover arguments on
 * the other. Both functions return an exit status when the program should end and nullopt when it
 * should go on. AnswerInfoOptions has to come first, because RefuseArguments would report --help
 * as an unknown argument.
 */
#include "app/CommandLine.h"

#include <algorithm>

#include "terminal/History.h"

namespace marlin {
namespace {

// Not zero, so that a calling script can tell a refused call from answered help.
constexpr int kUsageError = 2;

// The help up to the history's numbers, which come from where they are set.
constexpr const char* kHelpBeforeHistory =
    "Aufruf: marlin [QT-OPTIONEN]\n"
    "Terminal für einen Z80-Rechner an einer seriellen Schnittstelle.\n"
    "\n"
    "Marlin zeigt den Bildschirm des Zielrechners (80 x 25 Zeichen), sendet die Tasten an\n"
    "den Port, zeichnet mit \"LOG\" den Empfang in Logfile.txt auf und lädt Dateien und\n"
    "Pakete zum Empfangsprogramm des Zielrechners hoch. Port, Baudrate und Schrift wählt\n"
    "\"Setup\"; sie werden in default.cfp gespeichert.\n"
    "\n"
    "default.cfp, Logfile.txt und ports/comN (Verknüpfungen auf serielle Geräte) liegen\n"
    "neben dem Programm, wenn es in einem eigenen, beschreibbaren Verzeichnis liegt, sonst\n"
    "in $XDG_DATA_HOME/marlin (meist ~/.local/share/marlin).\n"
    "ports/comN kann auch einen Port im Netz nennen, als Verknüpfung auf die Adresse oder als\n"
    "Textdatei mit ihr: rfc2217://HOST:PORT (Telnet mit Portsteuerung) oder tcp://HOST:PORT\n"
    "(rohes TCP), etwa von ser2net.\n"
    "\n"
    "Der Verlauf hält die Zeilen, die oben aus dem Bild laufen: die Zeile VERLAUF <Zeilen>\n"
    "in default.cfp legt fest, wie viele (Vorgabe ";
// Follows the sentence on the history that AnswerInfoOptions completes with the two limits.
constexpr const char* kHelpAfterHistory =
    "Optionen:\n"
    "  -h, --help     diese Hilfe anzeigen und beenden\n"
    "  -v, --version  die Version anzeigen und beenden\n"
    "Dazu die Optionen von Qt, etwa -platform offscreen oder -display :1.\n"
    "\n"
    "Ohne Hardware: marlin-target-sim --dir ~/.local/share/marlin --port 1 startet einen\n"
    "simulierten Zielrechner an COM 1 (siehe marlin-target-sim(1)).\n";

// Skips the program's name in args[0]; an empty list is searched from its beginning, as one step
// further would pass its end. Only whole arguments match, so -hv is neither -h nor -v.
bool Given(const std::vector<std::string>& args, const char* shortName, const char* longName) {
  return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                     [&](const std::string& a) { return a == shortName || a == longName; });
}

}  // namespace

std::optional<int> AnswerInfoOptions(const std::vector<std::string>& args, std::ostream& out) {
  // Tested first, so help wins when both options are given, in whatever order.
  if (Given(args, "-h", "--help")) {
    out << kHelpBeforeHistory << kDefaultHistoryRows << ", 0 schaltet ihn ab, höchstens\n"
        << kMaxHistoryRows << ").\n\n"
        << kHelpAfterHistory;
    return 0;
  }
  if (Given(args, "-v", "--version")) {
    // MARLIN_VERSION must be a string literal: the compiler joins it with its neighbours.
    out << "marlin " MARLIN_VERSION "\n"
        << "Lizenz: GPL-3.0-or-later <https://www.gnu.org/licenses/gpl-3.0.html>\n";
    return 0;
  }
  return std::nullopt;
}

std::optional<int> RefuseArguments(const std::vector<std::string>& args, std::ostream& err) {
  // One argument is just the program's name.
  if (args.size() <= 1) return std::nullopt;
  // Only the first leftover is named: for "marlin a b" that is a.
  err << "marlin: unbekanntes Argument „" << args[1] << "“\n"
      << "Aufruf: marlin [QT-OPTIONEN]; mehr mit marlin --help\n";
  return kUsageError;
}

}  // namespace marlin
