#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace marlin {

inline constexpr std::int32_t kHighestPortNumber = 999;

// The Windows device name of COM `port`: "COM1" to "COM9", and for 10 and above the
// device-namespace prefix "\\.\" before it, which the system requires from COM10 on. Port 0
// gives "COM0", which names nothing and fails to open. Negative numbers and numbers above 999
// get no name at all.
std::optional<std::string> ComDeviceName(std::int32_t port);

// The name of COM `port`'s link in a ports/ folder: "com1", "com12".
std::string PortLinkName(std::int32_t port);

}  // namespace marlin
