#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlin {

// A serial port served over the network, as a ports/comN entry names it:
// "rfc2217://HOST:PORT" (telnet with com-port control) or "tcp://HOST:PORT" (raw bytes).
struct NetPortAddress {
  enum class Kind { kRfc2217, kRawTcp };

  Kind kind = Kind::kRfc2217;
  std::string host;     // a name or an address; an IPv6 address without its brackets
  std::string service;  // the TCP port, in decimal

  // The address as the user wrote it, for reports.
  std::string Text() const;
};

// Reads "rfc2217://HOST:PORT" or "tcp://HOST:PORT"; surrounding blanks and a line end are
// allowed. Nothing for any other text, a missing host or a port outside 1..65535.
std::optional<NetPortAddress> ParseNetPortAddress(std::string_view text);

// The network port that `<portsDir>/comN` names: a symbolic link whose target is such an
// address, or a small one-line file that holds one. Nothing when the entry names a device.
std::optional<NetPortAddress> NetPortOf(std::int32_t port, const std::filesystem::path& portsDir);

}  // namespace marlin
