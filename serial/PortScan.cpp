/*
 * Runs one scan at a time on a worker thread and hands its result out once. Start drops the old
 * result, raises running_ and launches the worker, which scans without the lock and then stores
 * its list under it for TakeResult. Scan asks the network ports together first, then walks the
 * numbers in order and opens the local ones one by one.
 */
#include "serial/PortScan.h"

#include <algorithm>
#include <utility>

#include "serial/ComPort.h"
#include "serial/net/NetAddress.h"
#include "serial/net/NetProbe.h"
#include "serial/net/NetSerialDevice.h"

namespace marlin {

PortScan::PortScan(DeviceFactory makeDevice, std::filesystem::path portsDir,
                   std::filesystem::path fallbackPortsDir)
    : makeDevice_(std::move(makeDevice)),
      portsDir_(std::move(portsDir)),
      fallbackPortsDir_(std::move(fallbackPortsDir)) {}

PortScan::~PortScan() {
  // The worker uses this object's members, so destruction waits until a running scan has ended.
  if (thread_.joinable()) thread_.join();
}

bool PortScan::Start(std::int32_t first, std::int32_t last, std::int32_t baud) {
  if (running_) return false;
  // A finished worker stays joinable, and assigning a new thread over a joinable one would call
  // std::terminate.
  if (thread_.joinable()) thread_.join();
  {
    const std::lock_guard lock(mutex_);
    result_.reset();
  }
  // Raised before the thread starts; set later, it could overwrite the false of a worker that had
  // already finished.
  running_ = true;
  thread_ = std::thread([this, first, last, baud] {
    std::vector<ScannedPort> found = Scan(first, last, baud);
    const std::lock_guard lock(mutex_);
    result_ = std::move(found);
    // Lowered only after the result is stored, so whoever sees false can find the list.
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
  // Network ports are asked all at once: each may take its time to answer.
  std::vector<PortEntry> entries;
  for (std::int32_t n = first; n <= last; ++n) entries.emplace_back(n, port.LinkDirOf(n));
  const std::vector<std::int32_t> answering = AnsweringNetPorts(entries, kNetAnswerTime);
  std::vector<ScannedPort> found;
  for (std::int32_t n = first; n <= last; ++n) {
    if (NetPortOf(n, port.LinkDirOf(n))) {
      if (std::find(answering.begin(), answering.end(), n) != answering.end()) {
        found.push_back({n, true, {}});
      }
      continue;
    }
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
