/*
 * Turns the record of a failed open into a German sentence for the user and tells which failures
 * still prove that a device is there. DescribeOpenFailure chooses the wording by kind; the two
 * kinds whose text depends on how much is known go to helpers in the unnamed namespace. Nothing
 * here keeps state or tries the port again, so the text is only as good as the fields the caller
 * filled in.
 */
#include "serial/OpenFailure.h"

#include <system_error>

#include "platform/PathText.h"
#include "serial/net/NetSerialDevice.h"

namespace marlin {

namespace {

std::string InUseText(const OpenFailure& failure) {
  // Checked first, so a PID or program name set beside a lock file is not reported.
  if (!failure.lockFile.empty()) return "Sperrdatei " + failure.lockFile.string() + " unlesbar";
  std::string text = "Belegt von einem anderen Programm";
  if (!failure.pid) return text;
  // With the program "term" and PID 412 the text ends in ": term (PID 412)", without a name in "
  // (PID 412)". A name without a PID is dropped by the return above.
  text += failure.program.empty() ? " (" : ": " + failure.program + " (";
  text += "PID " + std::to_string(*failure.pid) + ")";
  return text;
}

std::string NoPermissionText(const OpenFailure& failure) {
  std::string text = "Keine Berechtigung für " + PathText(failure.device);
  if (failure.group.empty()) return text;
  return text + ": das Gerät gehört der Gruppe " + failure.group +
         "; nach der Aufnahme in diese Gruppe neu anmelden";
}

}  // namespace

std::string DescribeOpenFailure(const OpenFailure& failure) {
  switch (failure.kind) {
    case OpenFailure::Kind::kNone:
      return {};
    case OpenFailure::Kind::kNoDevice:
      if (failure.device.empty()) return "Kein Gerät unter dieser Nummer";
      return "Gerät " + PathText(failure.device) + " nicht vorhanden";
    case OpenFailure::Kind::kInUse:
      return InUseText(failure);
    case OpenFailure::Kind::kNoPermission:
      return NoPermissionText(failure);
    case OpenFailure::Kind::kSettingsRejected:
      return "Der Treiber hat die Einstellungen abgelehnt";
    case OpenFailure::Kind::kOther:
      return PathText(failure.device) + ": " + std::system_category().message(failure.error);
    case OpenFailure::Kind::kRefused:
      return "Verbindung abgelehnt: an " + PathText(failure.device) + " wartet kein Server";
    case OpenFailure::Kind::kHostNotFound:
      return "Rechner nicht gefunden: " + PathText(failure.device);
    case OpenFailure::Kind::kNoAnswer:
      // The bare count is printed in front of "s", so kNetAnswerTime has to be kept in whole
      // seconds.
      return "Keine Antwort von " + PathText(failure.device) + " innerhalb von " +
             std::to_string(kNetAnswerTime.count()) + " s";
    case OpenFailure::Kind::kNoLineControl:
      return PathText(failure.device) +
             " lässt die Leitung nicht einstellen (kein RFC 2217 im Binärmodus)";
    case OpenFailure::Kind::kClosedByServer:
      return PathText(failure.device) + " hat die Verbindung beendet";
    case OpenFailure::Kind::kTooManyCommands:
      return PathText(failure.device) + " antwortet nicht mehr: zu viele Telnet-Befehle";
    case OpenFailure::Kind::kAnswersNotTaken:
      return PathText(failure.device) + " antwortet nicht mehr: nimmt keine Antworten an";
  }
  // Only a value outside the enumeration gets here. Without a default label the compiler can warn
  // about a new kind that has no case.
  return {};
}

bool IsPresentButRefused(const OpenFailure& failure) {
  return failure.kind == OpenFailure::Kind::kInUse ||
         failure.kind == OpenFailure::Kind::kNoPermission;
}

}  // namespace marlin
