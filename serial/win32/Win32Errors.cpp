/*
 * Sorts Windows error codes by two separate tables, and the same code can mean different things in
 * them: ERROR_ACCESS_DENIED is a port in use to Win32OpenFailure but a lost port to MeansPortGone,
 * so the two cannot share one list.
 */
#include "serial/win32/Win32Errors.h"

#include <windows.h>

namespace marlin {

OpenFailure Win32OpenFailure(std::uint32_t error, const std::string& device) {
  OpenFailure failure;
  failure.device = device;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      failure.kind = OpenFailure::Kind::kNoDevice;
      break;
    // A COM port is opened exclusively: another program that holds it makes the system deny
    // access.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      failure.kind = OpenFailure::Kind::kInUse;
      break;
    default:
      failure.kind = OpenFailure::Kind::kOther;
      // The number is kept only for codes without a kind of their own; the cases above leave
      // failure.error unset.
      failure.error = static_cast<int>(error);
      break;
  }
  return failure;
}

bool MeansPortGone(std::uint32_t error) {
  switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

}  // namespace marlin
