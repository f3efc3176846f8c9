/*
 * Builds the German error messages for failed file operations. The overloads form a chain: an
 * errno value becomes an error code, ErrorReason turns the code into words, and the text overload
 * joins action, path and reason into an IoError. The error is returned, not thrown, so the throw
 * stands at the caller.
 */
#include "platform/FileError.h"

#include <array>
#include <cerrno>

#include "platform/PathText.h"

namespace marlin {
namespace {

struct Cause {
  // A portable condition rather than a raw number, so one entry can match codes of different
  // categories that the library maps to it.
  std::errc condition;
  const char* text;
};

// The causes a user meets, and what to do about them can be read from the words.
constexpr std::array kCauses{
    Cause{std::errc::permission_denied, "keine Berechtigung"},
    Cause{std::errc::operation_not_permitted, "keine Berechtigung"},
    Cause{std::errc::no_space_on_device, "kein Platz mehr auf dem Datenträger"},
    Cause{std::errc::read_only_file_system, "Dateisystem ist schreibgeschützt"},
    Cause{std::errc::no_such_file_or_directory, "Datei oder Verzeichnis nicht vorhanden"},
    Cause{std::errc::file_too_large, "Datei zu groß"},
    Cause{std::errc::is_a_directory, "ist ein Verzeichnis"},
    Cause{std::errc::not_a_directory, "ein Teil des Pfads ist kein Verzeichnis"},
    Cause{std::errc::filename_too_long, "Dateiname zu lang"},
    Cause{std::errc::too_many_symbolic_link_levels, "zu viele symbolische Verknüpfungen"},
    Cause{std::errc::too_many_files_open, "zu viele offene Dateien"},
    Cause{std::errc::too_many_files_open_in_system, "zu viele offene Dateien"},
    Cause{std::errc::device_or_resource_busy, "Datei wird gerade benutzt"},
    Cause{std::errc::text_file_busy, "Datei wird gerade benutzt"},
    Cause{std::errc::io_error, "Ein-/Ausgabefehler"},
};

}  // namespace

std::string ErrorReason(std::error_code error) {
#ifdef EDQUOT
  // A full quota is a full disk to the user.
  if (error == std::error_code(EDQUOT, std::generic_category())) {
    // The recursion ends after one step, as the new code is the one for a full device and not
    // EDQUOT.
    return ErrorReason(std::make_error_code(std::errc::no_space_on_device));
  }
#endif
  for (const Cause& cause : kCauses) {
    if (error == cause.condition) return cause.text;
  }
  // A cause outside the table keeps its number beside the system's own message, so it can still be
  // looked up.
  return "Systemfehler " + std::to_string(error.value()) + " (" + error.message() + ")";
}

IoError FileError(std::string_view action, const std::filesystem::path& path,
                  std::string_view reason) {
  // The result has the form: action „path“: reason. The action therefore comes without closing
  // punctuation.
  std::string text(action);
  text += " „";
  text += PathText(path);
  text += "“: ";
  text += reason;
  return IoError(text);
}

IoError FileError(std::string_view action, const std::filesystem::path& path, int errorNumber) {
  // errno values belong to the generic category. The number arrives as an argument, so later calls
  // that change errno do not affect the message.
  return FileError(action, path, std::error_code(errorNumber, std::generic_category()));
}

IoError FileError(std::string_view action, const std::filesystem::path& path,
                  std::error_code error) {
  return FileError(action, path, ErrorReason(error));
}

}  // namespace marlin
