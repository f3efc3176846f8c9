#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/FlowControl.h"
#include "serial/LineErrors.h"
#include "serial/LineWaitSet.h"
#include "serial/ModemLines.h"
#include "serial/OpenFailure.h"

namespace marlin {

// The line settings TComPort reads from the driver, changes and writes back.
struct LineSettings {
  std::int32_t Baud = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = 0;                // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t StopBits = 0;              // 0 one, 2 two
  FlowControl Flow = FlowControl::kNone;  // read from the driver; SetState leaves it alone
};

// What one attempt to write a byte came to.
enum class WriteStatus {
  kWritten,
  kQueueFull,  // the driver has no room now; the byte was not written, try again later
  kFailed,
};

// The platform's serial calls behind TComPort: one implementation per platform in its own
// folder (posix/, win32/). TComPort serialises every call; implementations need no lock.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Opens COM `port` exclusively; false when it names no device, is missing or is held.
  virtual bool Open(std::int32_t port, const std::filesystem::path& portsDir) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  virtual bool GetState(LineSettings& settings) = 0;
  virtual bool SetState(const LineSettings& settings) = 0;
  // Bytes waiting in the driver's input queue; 0 when the query fails.
  virtual std::int32_t QueuedInput() = 0;
  // Reads at most n bytes, never waiting; returns the count read, 0 on failure.
  virtual std::int32_t Read(std::uint8_t* buffer, std::int32_t n) = 0;
  // Writes one byte without waiting for room in the driver's output queue.
  virtual WriteStatus WriteByte(std::uint8_t b) = 0;

  // Why the last Open failed.
  virtual OpenFailure LastOpenFailure() const { return {}; }
  // Whether a call on the open line failed as only a line that went away fails (unplugged,
  // hung up). Costs nothing; asked after the calls that can fail so.
  virtual bool Vanished() const { return false; }
  // Asks the system whether the open line is still there; a few system calls, for a check
  // at a low rate while the line is silent.
  virtual bool ProbeVanished() { return Vanished(); }
  // Whether the device of COM `port` is there to be opened; a cheap look that a line that
  // went away can be watched with. A platform that cannot tell says yes and lets Open find out.
  virtual bool Present(std::int32_t /*port*/, const std::filesystem::path& /*portsDir*/) {
    return true;
  }
  // A scan opens many ports in a row: from here on, Open may look up once which lines other
  // programs hold, instead of at every call.
  virtual void BeginScan() {}
  // Writes as many of the n bytes as the driver takes now, without waiting; returns how
  // many it took (0 when it has no room or the write failed).
  virtual std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n);
  // A descriptor that polls writable when the driver has room again; -1 when the platform
  // has none, and callers then try again on a timer.
  virtual int WriteWaitDescriptor() const { return -1; }

  // True while the line is still being connected to (a network port): no bytes flow and the
  // settings are not confirmed yet. Each call moves the connection on without waiting; once
  // it returns false, IsOpen tells whether the line came up and LastOpenFailure why not.
  virtual bool Connecting() { return false; }
  // Whether the line is reached over the network: it cannot be looked for while it is gone,
  // only connected to again.
  virtual bool Remote() const { return false; }
  // Whether SetState carries the baud rate to the far device.
  virtual bool RateSettable() const { return true; }

  // A descriptor that polls readable when the line has more for Read; -1 when the platform
  // has none. Bytes the device already holds (QueuedInput) are not shown by it: take them
  // before waiting on it.
  virtual int ReadWaitDescriptor() const { return -1; }
  // What the line's thread sleeps on while the line is open: by default the two descriptors
  // above; a device without descriptors (Windows) hands out its events instead.
  virtual LineWaitSet WaitSet() const { return {ReadWaitDescriptor(), WriteWaitDescriptor()}; }
  // Why the open line was given up, where the device knows more than that it went away;
  // kind kNone otherwise.
  virtual OpenFailure LossCause() const { return {}; }
  // The line errors counted since the line was opened; nothing where the driver keeps no
  // count (a pseudo-terminal, a network port).
  virtual std::optional<LineErrorCounts> LineErrors() { return std::nullopt; }
  // The line controls: DTR, RTS and BREAK driven, the input lines and the line's events
  // read. A device without them refuses with the reason.
  virtual ControlResult SetOutputLine(OutputLine /*line*/, bool /*on*/) {
    return ControlRefused(kNoLineControls);
  }
  virtual std::optional<InputLines> ReadInputLines() { return std::nullopt; }
  virtual LineEvents ReadLineEvents() { return {}; }
  // DTR and RTS as the driver drives them now; nullopt where it cannot tell.
  virtual std::optional<OutputLevels> ReadOutputLines() { return std::nullopt; }
  // Why this line's controls cannot be used at all (raw TCP, a device without them); empty
  // when they can, though the driver may still refuse a single line.
  virtual std::string LineControlsRefusal() const { return kNoLineControls; }
  // From every later Open on, `changed` runs when the input lines changed, a break came or
  // the line counted an error, where the device learns of that by itself; InputLinesWatch
  // tells whether it does. It runs on any thread, also inside a call of the device's, so it
  // only notes the news and wakes whoever reads the lines.
  virtual void WatchInputLines(std::function<void()> /*changed*/) {}
  virtual InputWatch InputLinesWatch() const { return InputWatch::kNone; }
};

// lockDir: where serial programs leave lock files on systems that use them; empty for the
// system's own place.
std::unique_ptr<SerialDevice> MakePlatformSerialDevice(const std::filesystem::path& lockDir = {});

}  // namespace marlin
