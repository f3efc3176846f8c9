/*
 * Finds out whether a port's entry in the ports directory names a network address, and writes such
 * an address back as text. NetPortOf gets the entry's text from a link's target or a small file;
 * ParseNetPortAddress trims it, picks the kind by its scheme and leaves the rest to SplitHostPort.
 * Whatever does not fit yields nullopt without a reason, so a caller cannot tell a device entry
 * from a mistyped address. No name is looked up here.
 */
#include "serial/net/NetAddress.h"

#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

#include "serial/DeviceName.h"

namespace marlin {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kRawTcpScheme = "tcp://";
constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::uint32_t kHighestTcpPort = 65535;
// An address line is short; a bigger file is something else and is not read whole.
constexpr std::uintmax_t kLongestEntryFile = 1024;

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsTcpPort(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so "80x" gives 80 but fails the test
  // of end. Empty text fails on the error, before front() is reached.
  return error == std::errc{} && end == digits.data() + digits.size() && value >= 1 &&
         value <= kHighestTcpPort && digits.front() != '+';
}

// "host:port" or "[v6 address]:port".
std::optional<NetPortAddress> SplitHostPort(std::string_view rest, NetPortAddress::Kind kind) {
  std::string_view host;
  std::string_view service;
  if (rest.starts_with('[')) {
    // Looking for "]:" passes over the colons inside the address: "[::1]:2217" gives host "::1"
    // and service "2217".
    const std::size_t close = rest.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    service = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    service = rest.substr(colon + 1);
    // Without brackets a second colon is ambiguous, as in "::1:2217", where the last group could
    // belong to the address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || host.find_first_of(" \t/") != std::string_view::npos || !IsTcpPort(service)) {
    return std::nullopt;
  }
  return NetPortAddress{kind, std::string(host), std::string(service)};
}

std::optional<std::string> EntryText(const std::filesystem::path& entry) {
  std::error_code error;
  // Looks at the link itself. Following it would fail, since an address as target names no
  // existing file.
  const std::filesystem::file_status status = std::filesystem::symlink_status(entry, error);
  if (error) return std::nullopt;
  if (std::filesystem::is_symlink(status)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry, error);
    if (error) return std::nullopt;
    return target.string();
  }
  // Devices and directories are turned away before anything is opened; opening a serial device
  // just to read its text could disturb the line.
  if (!std::filesystem::is_regular_file(status) ||
      std::filesystem::file_size(entry, error) > kLongestEntryFile || error) {
    return std::nullopt;
  }
  std::ifstream file(entry, std::ios::binary);
  std::array<char, kLongestEntryFile> buffer{};
  file.read(buffer.data(), buffer.size());
  // gcount gives the length really read, which is 0 when the file could not be opened; the empty
  // text then fails to parse.
  return std::string(buffer.data(), static_cast<std::size_t>(file.gcount()));
}

}  // namespace

std::string NetPortAddress::Text() const {
  std::string text(kind == Kind::kRfc2217 ? kRfc2217Scheme : kRawTcpScheme);
  // The host is stored without brackets, so a colon in it shows that they must be put back for the
  // text to parse again.
  const bool bracketed = host.find(':') != std::string::npos;
  text += bracketed ? "[" + host + "]" : host;
  text += ":";
  text += service;
  return text;
}

std::optional<NetPortAddress> ParseNetPortAddress(std::string_view text) {
  text = Trimmed(text);
  if (text.starts_with(kRfc2217Scheme)) {
    return SplitHostPort(text.substr(kRfc2217Scheme.size()), NetPortAddress::Kind::kRfc2217);
  }
  if (text.starts_with(kRawTcpScheme)) {
    return SplitHostPort(text.substr(kRawTcpScheme.size()), NetPortAddress::Kind::kRawTcp);
  }
  return std::nullopt;
}

std::optional<NetPortAddress> NetPortOf(std::int32_t port, const std::filesystem::path& portsDir) {
  // With an empty directory the entry's path would be relative to the working directory.
  if (portsDir.empty() || port < 1 || port > kHighestPortNumber) return std::nullopt;
  const std::optional<std::string> text = EntryText(portsDir / PortLinkName(port));
  if (!text) return std::nullopt;
  return ParseNetPortAddress(*text);
}

}  // namespace marlin
