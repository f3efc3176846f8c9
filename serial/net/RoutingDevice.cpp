#include "serial/net/RoutingDevice.h"

#include <utility>

#include "serial/net/NetAddress.h"

namespace marlin {

RoutingDevice::RoutingDevice(std::unique_ptr<SerialDevice> local)
    : local_(std::move(local)), active_(local_.get()) {}

bool RoutingDevice::Open(std::int32_t port, const std::filesystem::path& portsDir) {
  active_->Close();
  active_ = NetPortOf(port, portsDir) ? static_cast<SerialDevice*>(&net_) : local_.get();
  return active_->Open(port, portsDir);
}

// A network port cannot be looked for without connecting to it: Open finds out.
bool RoutingDevice::Present(std::int32_t port, const std::filesystem::path& portsDir) {
  return NetPortOf(port, portsDir) || local_->Present(port, portsDir);
}

std::unique_ptr<SerialDevice> MakeSerialDevice(const std::filesystem::path& lockDir) {
  return std::make_unique<RoutingDevice>(MakePlatformSerialDevice(lockDir));
}

}  // namespace marlin
