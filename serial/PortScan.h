#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "serial/OpenFailure.h"
#include "serial/SerialDevice.h"

namespace marlin {

// A port the scan found: one that opened, or one that is there but refused (failure says
// why).
struct ScannedPort {
  std::int32_t number = 0;
  bool opened = false;
  OpenFailure failure;
};

// Tries a range of COM numbers on a thread of its own, with a device of its own, so that the
// window stays live however long the devices take to open. Other programs' hold on the
// lines is looked up once per scan, not once per port.
class PortScan {
 public:
  using DeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

  // The ports directories are those of the window's own port, so that the scan finds the
  // devices that port would open.
  PortScan(DeviceFactory makeDevice, std::filesystem::path portsDir,
           std::filesystem::path fallbackPortsDir = {});
  ~PortScan();
  PortScan(const PortScan&) = delete;
  PortScan& operator=(const PortScan&) = delete;

  // Starts a scan of first..last at the given rate; false, and nothing changes, while one
  // runs.
  bool Start(std::int32_t first, std::int32_t last, std::int32_t baud);
  bool Running() const { return running_; }
  // The ports of the scan that has ended, once; nothing while one runs or after the take.
  std::optional<std::vector<ScannedPort>> TakeResult();

 private:
  std::vector<ScannedPort> Scan(std::int32_t first, std::int32_t last, std::int32_t baud);

  DeviceFactory makeDevice_;
  std::filesystem::path portsDir_;
  std::filesystem::path fallbackPortsDir_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::optional<std::vector<ScannedPort>> result_;
};

}  // namespace marlin
