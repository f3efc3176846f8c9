#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/SerialDevice.h"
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

  NetSerialDevice() = default;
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
  int ReadWaitDescriptor() const override;
  OpenFailure LastOpenFailure() const override { return failure_; }
  bool Vanished() const override;
  bool ProbeVanished() override;
  bool Connecting() override;
  bool Remote() const override { return true; }
  bool RateSettable() const override;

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
  // Sends what waits in outgoing_; false when the connection broke.
  bool Flush();
  void Fail(OpenFailure::Kind kind, int error = 0);
  void Broken();
  bool Speaks2217() const { return address_.kind == NetPortAddress::Kind::kRfc2217; }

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
  // Received data bytes not yet read, from index inHead_ on.
  std::string incoming_;
  std::size_t inHead_ = 0;
  // Bytes on their way out, escaped: a doubled 0xFF never leaves half sent.
  std::string outgoing_;
  bool ended_ = false;
  OpenFailure failure_;
};

}  // namespace marlin
