#include "serial/PortScan.h"

#include <utility>

#include "serial/ComPort.h"

namespace marlin {

PortScan::PortScan(DeviceFactory makeDevice, std::filesystem::path portsDir,
                   std::filesystem::path fallbackPortsDir)
    : makeDevice_(std::move(makeDevice)),
      portsDir_(std::move(portsDir)),
      fallbackPortsDir_(std::move(fallbackPortsDir)) {}

PortScan::~PortScan() {
  if (thread_.joinable()) thread_.join();
}

bool PortScan::Start(std::int32_t first, std::int32_t last, std::int32_t baud) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  {
    const std::lock_guard lock(mutex_);
    result_.reset();
  }
  running_ = true;
  thread_ = std::thread([this, first, last, baud] {
    std::vector<ScannedPort> found = Scan(first, last, baud);
    const std::lock_guard lock(mutex_);
    result_ = std::move(found);
    running_ = false;
  });
  return true;
}

std::optional<std::vector<ScannedPort>> PortScan::TakeResult() {
  const std::lock_guard lock(mutex_);
  return std::exchange(result_, std::nullopt);
}

std::vector<ScannedPort> PortScan::Scan(std::int32_t first, std::int32_t last, std::int32_t baud) {
  TComPort port(makeDevice_(), portsDir_, fallbackPortsDir_);
  port.BeginScan();
  port.SetBaud(baud);
  std::vector<ScannedPort> found;
  for (std::int32_t n = first; n <= last; ++n) {
    port.SetPort(n);
    if (port.Open()) {
      found.push_back({n, true, {}});
      port.Close();
    } else if (const OpenFailure failure = port.LastOpenFailure(); IsPresentButRefused(failure)) {
      found.push_back({n, false, failure});
    }
  }
  return found;
}

}  // namespace marlin
