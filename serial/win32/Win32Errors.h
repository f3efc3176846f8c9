#pragma once

#include <cstdint>
#include <string>

#include "serial/OpenFailure.h"

namespace marlin {

// What an error of opening the COM port device `device` means to the user.
OpenFailure Win32OpenFailure(std::uint32_t error, const std::string& device);

// Whether a call on an open COM port failed as only a port that went away fails: a removed
// adapter's driver answers ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED or ERROR_ACCESS_DENIED;
// a pseudo-terminal whose far end closed, mapped as a COM port, ERROR_NOT_READY or
// ERROR_BROKEN_PIPE. ERROR_OPERATION_ABORTED is not among them: a driver told to abort on
// line errors also gives it for a framing error, so it counts only when the port then also
// fails to report its errors (see Win32SerialDevice).
bool MeansPortGone(std::uint32_t error);

}  // namespace marlin
