/*
 * Builds the two names of a COM number: the Windows device name, refused outside 0 to 999, and the
 * lower-case link name, which takes any number.
 */
#include "serial/DeviceName.h"

namespace marlin {

namespace {
constexpr std::int32_t kFirstPrefixedPort = 10;
constexpr const char* kDeviceNamespacePrefix = R"(\\.\)";
}  // namespace

std::optional<std::string> ComDeviceName(std::int32_t port) {
  if (port < 0 || port > kHighestPortNumber) return std::nullopt;
  std::string name = port >= kFirstPrefixedPort ? kDeviceNamespacePrefix : "";
  name += "COM" + std::to_string(port);
  return name;
}

std::string PortLinkName(std::int32_t port) {
  return "com" + std::to_string(port);
}

}  // namespace marlin
