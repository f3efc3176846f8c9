#pragma once

#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/UniqueFd.h"
#include "serial/SerialDevice.h"
#include "serial/posix/LineErrorCounter.h"
#include "serial/posix/LineHolders.h"
#include "serial/posix/LineLock.h"
#include "serial/posix/ModemWaiter.h"

namespace marlin {

// The device file of COM `port`: `<portsDir>/comN` when that link exists, otherwise the
// built-in table (COM 1-8 /dev/ttyUSB0-7, 9-16 /dev/ttyACM0-7, 17-48 /dev/ttyS0-31). Any
// other number, and any number outside 1..999, names no device.
std::optional<std::filesystem::path> PosixDevicePath(std::int32_t port,
                                                     const std::filesystem::path& portsDir);

// Turns `tio` into a raw, binary line with the receiver on, no modem control, and the data
// bits, parity and stop bits of `settings`. The speed is left alone (see ApplyBaudRate), and
// so is the driver's flow control, RTS/CTS and its own XON/XOFF on input; only XON/XOFF on
// output goes, since it would take received 0x11 and 0x13 out of a binary line.
// False, with `tio` untouched, for a code the line cannot take.
bool ComposeLineSettings(termios& tio, const LineSettings& settings);

// Reads data bits, parity, stop bits and the flow control back out of `tio`.
void DecodeLineSettings(const termios& tio, LineSettings& settings);

inline constexpr const char* kSystemLockDir = "/run/lock";

// A serial port on a POSIX tty: a real adapter or a pseudo-terminal.
class PosixSerialDevice final : public SerialDevice {
 public:
  // lockDir: where the lock files of serial lines live (LineLock).
  explicit PosixSerialDevice(std::filesystem::path lockDir = kSystemLockDir);
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  bool Open(std::int32_t port, const std::filesystem::path& portsDir) override;
  bool IsOpen() const override { return fd_.Valid(); }
  void Close() override;
  bool GetState(LineSettings& settings) override;
  bool SetState(const LineSettings& settings) override;
  std::int32_t QueuedInput() override;
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override;
  WriteStatus WriteByte(std::uint8_t b) override;
  OpenFailure LastOpenFailure() const override { return failure_; }
  bool Vanished() const override { return vanished_; }
  bool ProbeVanished() override;
  bool Present(std::int32_t port, const std::filesystem::path& portsDir) override;
  std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n) override;
  int WriteWaitDescriptor() const override { return fd_.Get(); }
  int ReadWaitDescriptor() const override { return fd_.Get(); }
  void BeginScan() override { scanning_ = true; }
  std::optional<LineErrorCounts> LineErrors() override { return errors_.Since(fd_.Get()); }
  ControlResult SetOutputLine(OutputLine line, bool on) override;
  std::optional<InputLines> ReadInputLines() override;
  LineEvents ReadLineEvents() override;
  std::optional<OutputLevels> ReadOutputLines() override;
  std::string LineControlsRefusal() const override { return {}; }
  void WatchInputLines(std::function<void()> changed) override {
    inputsChanged_ = std::move(changed);
  }
  InputWatch InputLinesWatch() const override;

 private:
  // Opens, locks and checks the device file; the reason in failure_ when it does not open.
  UniqueFd OpenLine(const std::filesystem::path& device);
  // Notes a failed call's error as the line's end when only a line that went away fails so.
  void NoteError(int error);

  std::filesystem::path lockDir_;
  UniqueFd fd_;
  LineLock lock_;
  OpenFailure failure_;
  bool vanished_ = false;
  bool scanning_ = false;
  LineErrorCounter errors_;
  std::function<void()> inputsChanged_;
  // Stopped before the descriptor it waits on is closed.
  ModemWaiter waiter_;
  // Taken at the first open of a scan and kept for the rest of it.
  std::optional<LineHolderIndex> holders_;
};

}  // namespace marlin
