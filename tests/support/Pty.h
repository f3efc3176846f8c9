#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace marlin::test {

// A pseudo-terminal standing in for a serial line. The device end (DevicePath) is what
// Marlin opens, through a ports/comN link; the far end plays the target.
//
// The pair also keeps the device end open itself. Without that, the far end reads EIO
// whenever Marlin has the port closed (between a Close and the next Open, or before the
// first), bytes the target sends in that time are thrown away, and the line's settings fall
// back to the defaults at the next open. Holding it keeps the line as a real adapter is: the
// settings stay and received bytes wait in the driver. This descriptor never reads, so every
// byte the target sends still goes to Marlin.
//
// Both ends start raw: no echo, no line editing, no newline translation, 8 bits clean.
class PseudoTerminal {
 public:
  // Throws std::system_error when the pair cannot be made.
  PseudoTerminal();

  const std::filesystem::path& DevicePath() const { return devicePath_; }
  // The target's end, non-blocking.
  int FarEnd() const { return farEnd_.Get(); }
  // The device end held open by the pair, for inspecting the line's settings.
  int HeldDevice() const { return heldDevice_.Get(); }

  // Writes every byte from the target's end; false if the line stayed full for 5 s or failed.
  bool SendFromTarget(std::string_view bytes);
  // Collects what Marlin sent until `count` bytes arrived or `timeout` passed.
  std::string ReceiveAtTarget(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Hangs the line up, as when the target or its adapter goes away.
  void CloseFarEnd() { farEnd_.Reset(); }

 private:
  UniqueFd farEnd_;
  UniqueFd heldDevice_;
  std::filesystem::path devicePath_;
};

// A fresh data directory with an empty ports/ folder; removed with everything in it.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path PortsDir() const { return path_ / "ports"; }
  // Makes ports/com<port> a symbolic link to `device`, in place of any link there, as a
  // pinned adapter that comes back names its new device.
  void LinkPort(std::int32_t port, const std::filesystem::path& device) const;

 private:
  std::filesystem::path path_;
};

// Polls `condition` until it holds or `timeout` passes; returns its last answer.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace marlin::test
