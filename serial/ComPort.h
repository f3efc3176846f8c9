#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "serial/SerialDevice.h"

namespace marlin {

// One COM port, opened by number, configured for 8 data bits, a baud rate, a parity code and
// a stop-bit code. Reading never waits: received bytes are handed out one at a time from a
// buffer that is refilled only with what the driver already holds.
//
// The receive worker reads while the main thread opens, closes, reconfigures and writes, so
// every member runs under one lock; a descriptor is never used after the main thread has
// closed it.
class TComPort {
 public:
  static constexpr std::size_t kRxBufferSize = 16384;
  static constexpr std::int32_t kMaxRefill = 16383;
  static constexpr std::int32_t kEchoLimit = 16382;
  static constexpr std::int32_t kDefaultPort = 1;
  static constexpr std::int32_t kDefaultBaud = 9600;
  static constexpr std::int32_t kDefaultParity = 0;
  static constexpr std::int32_t kDefaultStopbits = 2;
  // The time a byte takes on the line, in bits: start bit, eight data bits, two stop bits.
  static constexpr std::int64_t kBitsPerByte = 1 + 8 + 2;

  // portsDir is the data directory's ports/ folder, searched for comN links before the
  // built-in device table; a link in fallbackPortsDir counts where portsDir has none.
  explicit TComPort(std::filesystem::path portsDir = {});
  TComPort(std::unique_ptr<SerialDevice> device, std::filesystem::path portsDir,
           std::filesystem::path fallbackPortsDir = {});
  ~TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  bool Open();
  void Close();
  bool SendByte(std::uint8_t b);
  // Writes as many bytes as the driver takes now and never waits; returns how many it took.
  // A closed port takes nothing.
  std::size_t WriteAvailable(std::span<const std::uint8_t> bytes);
  // The descriptor to watch for room to write, or -1 (closed, or none on this platform).
  int WriteWaitDescriptor() const;
  // The descriptor to watch for received bytes, or -1 (closed, lost, or none on this platform).
  int ReadWaitDescriptor() const;
  // What the line's thread sleeps on for this port; nothing while closed or lost.
  LineWaitSet WaitSet() const;
  std::uint8_t ReadByte();

  std::int32_t InCount();
  // The next received byte, or nothing when none could be read: unlike ReadByte it tells a
  // received 0x00 from no byte at all, and it asks the driver only once the buffer is used
  // up, so handing out a buffered byte costs no system call.
  std::optional<std::uint8_t> TakeByte();
  // Moves what the port holds now, up to into.size() bytes, into `into` under one lock and
  // returns the count; 0 when nothing could be read. Echoes of the local mode come first,
  // then what the driver holds, without waiting.
  std::size_t TakeChunk(std::span<std::uint8_t> into);
  bool Opened() const;
  bool ConfigOK() const;
  // The flow control the driver keeps on the open line; kNone while closed.
  FlowControl Flow() const;

  std::int32_t Baud() const;
  void SetBaud(std::int32_t baud);
  std::int32_t Port() const;
  void SetPort(std::int32_t port);
  std::int32_t Stopbits() const;
  void SetStopbits(std::int32_t code);
  std::int32_t Parity() const;
  void SetParity(std::int32_t code);
  bool Local() const;
  void SetLocal(bool on);

  // Why the last Open returned false; kind kNone after one that returned true.
  OpenFailure LastOpenFailure() const;

  // A network port takes a while to come up: its Open returns false and the port is
  // connecting, which each call here moves on without waiting. Once it returns false, the
  // connection is over and ConfigOK tells whether it came up with the settings confirmed.
  bool Connecting();
  // Whether the port is reached over the network.
  bool Remote() const;
  // The ports/ folder whose entry names COM `port`: the first folder, unless only the
  // fallback folder has one.
  std::filesystem::path LinkDirOf(std::int32_t port) const;
  // Whether the baud rate reaches the far device (not over raw TCP).
  bool RateSettable() const;

  // A line that goes away (an adapter unplugged, a pseudo-terminal's far end closed) is
  // given up by the port itself as soon as a read or write fails so; CheckLine also asks the
  // system, for a line that is silent. The port then counts as lost until the next Open or
  // Close: it reads and writes nothing, but keeps its descriptor until ReleaseLost, so the
  // number cannot be handed to another file while a watcher may still poll it.
  bool CheckLine();
  bool Lost() const;
  // Closes the descriptor a lost line kept; call once nothing watches it any more. A
  // vanished adapter whose descriptor stays open keeps its device name taken, so a replugged
  // one would come back under another name: release it soon after the loss is seen.
  void ReleaseLost();
  // Whether the device of the current port number is there to be opened.
  bool DevicePresent();
  // Opens a lost line again with the same number and settings. Returns what Open returned,
  // or true while a connection is under way (Connecting). A line whose driver refuses the
  // settings stays open, as after any other Open; one that does not open stays lost, and
  // closed, and so does a connection that fails later.
  bool ReopenLost();

  // A network port that did not come up at all counts from here on as a line that went away,
  // to be connected to again as a dropped one is; false, and nothing changes, for any other.
  bool KeepForReconnect();

  // For a port that only scans: see SerialDevice::BeginScan.
  void BeginScan();

  // Why the line was lost, where the device can tell (a network server given up on); kind
  // kNone otherwise.
  OpenFailure LossCause() const;
  // The line errors the driver counted since the port was opened; nothing where it keeps no
  // count.
  std::optional<LineErrorCounts> LineErrors();

  // The line controls of the open line (see SerialDevice); a port that is closed or lost
  // refuses them and knows no lines.
  ControlResult SetOutputLine(OutputLine line, bool on);
  std::optional<InputLines> ReadInputLines();
  std::optional<OutputLevels> ReadOutputLines();
  std::string LineControlsRefusal() const;
  // Set once, before the first Open: `changed` runs on any thread, also under the port's
  // lock, so it must not call the port.
  void WatchInputLines(std::function<void()> changed);
  InputWatch InputLinesWatch() const;

 private:
  // Gives up a line that a failed call showed gone.
  void NoteLossLocked();
  // Open and not lost: bytes may be read and written.
  bool LiveLocked() const { return device_->IsOpen() && !lost_; }
  void LoseLocked();
  // Bytes buffered from one port are not another port's to hand out.
  void DiscardBufferedLocked();
  bool OpenLocked();
  const std::filesystem::path& LinkDirLocked(std::int32_t port) const;
  void CloseLocked();
  std::int32_t InCountLocked();
  void ReopenIfOpenLocked();
  bool ConnectingLocked();
  std::int32_t Read(const std::int32_t& field) const;
  void Change(std::int32_t& field, std::int32_t value);
  void EchoLocked(std::uint8_t b);
  bool BufferedLocked() const { return rxCount_ > rxPos_; }

  mutable std::mutex mutex_;
  std::unique_ptr<SerialDevice> device_;
  std::filesystem::path portsDir_;
  std::filesystem::path fallbackPortsDir_;
  std::int32_t port_ = kDefaultPort;
  std::int32_t baud_ = kDefaultBaud;
  bool local_ = false;
  std::array<std::uint8_t, kRxBufferSize> rxBuffer_{};
  std::int32_t rxCount_ = 0;
  std::int32_t rxPos_ = 0;
  std::int32_t parity_ = kDefaultParity;
  std::int32_t stopbits_ = kDefaultStopbits;
  bool configOK_ = false;
  bool lost_ = false;
  bool settingsRejected_ = false;
  FlowControl flow_ = FlowControl::kNone;
  // An Open whose connection is still being made, the settings it asked for, and whether it
  // brings a lost line back.
  bool pending_ = false;
  LineSettings requested_;
  bool reopening_ = false;
};

}  // namespace marlin
