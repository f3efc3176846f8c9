#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/SerialDevice.h"
#include "serial/net/ByteRing.h"
#include "serial/net/NetAddress.h"
#include "serial/net/Rfc2217.h"
#include "serial/net/TcpSocket.h"

namespace marlin {

// How long a network port may take to come up, name lookup, connection and negotiation
// together, before it counts as not answering.
inline constexpr std::chrono::seconds kNetAnswerTime{5};

// A serial port that a server on the network makes available: RFC 2217 (telnet with
// com-port control) or raw TCP. Nothing here ever waits. Open only starts the connection;
// every later call moves it on as far as it can go at once, and Connecting tells when it
// has come up or failed. Bytes flow only once it is up.
class NetSerialDevice final : public SerialDevice {
 public:
  using Clock = std::chrono::steady_clock;

  // Received data held for Read at most; beyond it the socket is left unread, so a fast
  // sender is slowed by TCP itself instead of filling our memory.
  static constexpr std::size_t kReceiveBound = 65536;
  // Most bytes one call takes from the socket, data and telnet commands alike, so that a
  // server sending nothing but commands cannot keep a caller busy.
  static constexpr std::size_t kMostReadPerCall = 16384;
  // Bytes waiting to go out at most: escaped data of one write and the answers to telnet
  // commands. A server that lets more pile up is given up on.
  static constexpr std::size_t kSendBound = 16384;

  // The memory the device holds for the connection and the most work one call did: what
  // the bounds above keep small, for a look from outside.
  struct Usage {
    std::size_t receiveMemory = 0;
    std::size_t sendMemory = 0;
    std::size_t mostReadInOneCall = 0;
  };

  NetSerialDevice();
  ~NetSerialDevice() override = default;
  NetSerialDevice(const NetSerialDevice&) = delete;
  NetSerialDevice& operator=(const NetSerialDevice&) = delete;

  bool Open(std::int32_t port, const std::filesystem::path& portsDir) override;
  bool IsOpen() const override { return state_ != State::kClosed; }
  void Close() override;
  bool GetState(LineSettings& settings) override;
  bool SetState(const LineSettings& settings) override;
  std::int32_t QueuedInput() override;
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override;
  WriteStatus WriteByte(std::uint8_t b) override;
  std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n) override;
  int WriteWaitDescriptor() const override;
  OpenFailure LastOpenFailure() const override { return failure_; }
  bool Vanished() const override;
  bool ProbeVanished() override;
  bool Connecting() override;
  bool Remote() const override { return true; }
  bool RateSettable() const override;
  int ReadWaitDescriptor() const override;
  LineWaitSet WaitSet() const override;
  OpenFailure LossCause() const override { return lossCause_; }

  Usage Use() const;
  // Through the com-port option; raw TCP has no way to them.
  ControlResult SetOutputLine(OutputLine line, bool on) override;
  std::optional<InputLines> ReadInputLines() override;
  LineEvents ReadLineEvents() override;
  // The server's notices of errors and breaks, counted since the connection came up.
  std::optional<LineErrorCounts> LineErrors() override;
  std::string LineControlsRefusal() const override;
  void WatchInputLines(std::function<void()> changed) override {
    inputsChanged_ = std::move(changed);
  }
  InputWatch InputLinesWatch() const override;

 private:
  enum class State { kClosed, kLookingUp, kConnecting, kNegotiating, kOpen };

  // Moves the connection on as far as it goes without waiting.
  void Pump();
  void PumpLookup();
  void PumpConnect();
  void PumpTraffic();
  void ConnectNext();
  void Established();
  void ReceiveAvailable();
  // Gives a server up that floods us with telnet commands or leaves our answers unread.
  void CheckFlood();
  void GiveUp(OpenFailure::Kind kind);
  // Sends what waits in outgoing_; false when the connection broke.
  bool Flush();
  void Fail(OpenFailure::Kind kind, int error = 0);
  void Broken();
  bool Speaks2217() const { return address_.kind == NetPortAddress::Kind::kRfc2217; }
  // Tells the watcher of the input lines when a notice changed what they or the line say.
  void TellNotices();

  State state_ = State::kClosed;
  NetPortAddress address_;
  Clock::time_point deadline_{};
  std::unique_ptr<NameLookup> lookup_;
  std::vector<SocketAddress> candidates_;
  std::size_t nextCandidate_ = 0;
  int lastConnectError_ = 0;
  TcpSocket socket_;
  Rfc2217Client telnet_;
  LineSettings wanted_;
  // Received data bytes not yet read.
  ByteRing incoming_{kReceiveBound};
  // Bytes on their way out, escaped: a doubled 0xFF never leaves half sent.
  std::string outgoing_;
  bool ended_ = false;
  OpenFailure failure_;
  OpenFailure lossCause_;
  // The end of the time in which the telnet commands counted so far were received.
  Clock::time_point commandWindowEnd_{};
  std::size_t mostReadInOneCall_ = 0;
  std::function<void()> inputsChanged_;
  // What the watcher was last told of.
  std::optional<InputLines> toldInputs_;
  LineEvents toldEvents_;
};

}  // namespace marlin
