#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "serial/SerialDevice.h"
#include "serial/net/ComPortControl.h"

namespace marlin {

// The client side of a telnet connection to a serial-port server with com-port control:
// it negotiates binary transmission both ways and com-port control, carries the line
// settings to the far device and reads back what the server confirms, and separates the
// data bytes from telnet's commands. No I/O of its own: received bytes are handed in, and
// what must be sent is appended to a caller's buffer.
class Rfc2217Client {
 public:
  // Telnet's command bytes and the options this client speaks.
  static constexpr std::uint8_t kIac = 255;
  static constexpr std::uint8_t kDont = 254;
  static constexpr std::uint8_t kDo = 253;
  static constexpr std::uint8_t kWont = 252;
  static constexpr std::uint8_t kWill = 251;
  static constexpr std::uint8_t kSb = 250;
  static constexpr std::uint8_t kSe = 240;
  static constexpr std::uint8_t kBinary = 0;
  static constexpr std::uint8_t kEcho = 1;
  static constexpr std::uint8_t kSuppressGoAhead = 3;
  static constexpr std::uint8_t kComPortOption = 44;

  // Com-port commands from the client; the server answers each with the code plus 100.
  static constexpr std::uint8_t kSetBaudRate = 1;
  static constexpr std::uint8_t kSetDataSize = 2;
  static constexpr std::uint8_t kSetParity = 3;
  static constexpr std::uint8_t kSetStopSize = 4;
  static constexpr std::uint8_t kServerOffset = 100;

  // What a refused option means for the line.
  enum class Refusal { kNone, kBinary, kComPort };

  // The opening offers: binary both ways, and com-port control.
  void Start(std::string& out);
  // Asks for these settings: at once when the server has agreed to com-port control,
  // otherwise as soon as it does. Each must be confirmed before the line is Ready.
  void RequestSettings(const LineSettings& settings, std::string& out);
  // Takes received bytes: data bytes are appended to `data`, answers to `out`.
  void Receive(std::span<const std::uint8_t> bytes, std::string& data, std::string& out);
  // The same, with the data bytes moved to the front of `bytes` (there are never more of
  // them than bytes received); returns their count.
  std::size_t ReceiveInPlace(std::span<std::uint8_t> bytes, std::string& out);

  // Bytes of telnet commands received since the last data byte, or since ForgetCommands: a
  // server that sends nothing else can be told from one that talks.
  std::size_t CommandBytesSinceData() const { return commandBytes_; }
  void ForgetCommands() { commandBytes_ = 0; }

  // Binary both ways, com-port control agreed and every requested setting confirmed.
  bool Ready() const;
  Refusal Refused() const { return refusal_; }
  // The settings as the server last confirmed them; the requested ones where it has not.
  LineSettings Confirmed() const { return confirmed_; }

  // The server's notices of the input lines and the line's state.
  const ComPortControl& Control() const { return control_; }

  // Appends data bytes as they go on the wire: 0xFF doubled.
  static void Escape(std::span<const std::uint8_t> bytes, std::string& out);

 private:
  enum class Side { kOff, kAsked, kOn };
  enum class Parse { kData, kCommand, kOption, kSub, kSubCommand };

  static constexpr std::size_t kLongestSubnegotiation = 64;

  // Takes one received byte; true, with the byte in `data`, when it is a data byte.
  bool Take(std::uint8_t b, std::string& out, std::uint8_t& data);
  void Command(std::uint8_t verb, std::uint8_t option, std::string& out);
  void Decline(std::bitset<256>& declined, std::uint8_t verb, std::uint8_t option,
               std::string& out);
  void Do(std::uint8_t option, std::string& out);
  void Dont(std::uint8_t option, std::string& out);
  void Will(std::uint8_t option, std::string& out);
  void Wont(std::uint8_t option, std::string& out);
  void Subnegotiation();
  void SendSettings(std::string& out);

  std::array<Side, 256> local_{};   // what we do
  std::array<Side, 256> remote_{};  // what the server does
  // The options we declined to do and to let the server do: each is declined only once,
  // however often it is asked for.
  std::bitset<256> declinedDo_;
  std::bitset<256> declinedWill_;
  std::size_t commandBytes_ = 0;
  Refusal refusal_ = Refusal::kNone;
  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  std::string sub_;
  std::optional<LineSettings> requested_;
  ComPortControl control_;
  LineSettings confirmed_;
  // Bit n set while the answer to com-port command n is awaited.
  unsigned awaited_ = 0;
};

}  // namespace marlin
