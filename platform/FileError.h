#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/IoError.h"

namespace marlin {

// The system's reason for a failed call in Marlin's own German words, e.g. "keine
// Berechtigung"; an uncommon one keeps the system's number and text.
std::string ErrorReason(std::error_code error);

// The error for a failed operation on a file: the action, the file and the reason, e.g.
// `Fehler beim Schreiben von „/home/u/default.cfp“: kein Platz mehr auf dem Datenträger`.
IoError FileError(std::string_view action, const std::filesystem::path& path,
                  std::string_view reason);
// The same with the reason of an errno value.
IoError FileError(std::string_view action, const std::filesystem::path& path, int errorNumber);
// The same for a reason in another category than errno's, such as a Windows error code.
IoError FileError(std::string_view action, const std::filesystem::path& path,
                  std::error_code error);

}  // namespace marlin
