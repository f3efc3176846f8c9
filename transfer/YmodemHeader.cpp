#include "transfer/YmodemHeader.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "transfer/XmodemFrame.h"

namespace marlin::xmodem {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kForbiddenOnWindows = "<>:\"|?*";
constexpr std::array<std::string_view, 4> kDeviceNames = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Windows opens the device for "CON", "con.txt" and "COM1.log" alike, in any folder.
bool IsDeviceName(std::string_view name) {
  const std::string stem = Upper(name.substr(0, name.find('.')));
  if (std::find(kDeviceNames.begin(), kDeviceNames.end(), stem) != kDeviceNames.end()) {
    return true;
  }
  return stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
         std::find(kNumberedDevices.begin(), kNumberedDevices.end(),
                   std::string_view(stem).substr(0, 3)) != kNumberedDevices.end();
}

template <typename Number>
std::optional<Number> ParseField(std::string_view& rest, int base) {
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  Number value{};
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
  const bool ended = end == rest.data() + rest.size() || *end == ' ';
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (error != std::errc{} || !ended || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::uint8_t> EncodeHeader(const FileHeader& header) {
  std::string text = header.name;
  text += '\0';
  if (header.size) text += std::to_string(*header.size);
  if (header.size && header.modified) {
    std::array<char, 24> octal{};
    const auto result = std::to_chars(octal.begin(), octal.end(), *header.modified, 8);
    text += ' ';
    text.append(octal.begin(), result.ptr);
  }
  std::vector<std::uint8_t> data(text.size() < kShortData ? kShortData : kLongData, 0);
  std::copy_n(text.begin(), std::min(text.size(), data.size() - 1), data.begin());
  return data;
}

FileHeader DecodeHeader(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  FileHeader header;
  const auto nameEnd = text.find('\0');
  header.name = std::string(text.substr(0, nameEnd));
  if (nameEnd == std::string_view::npos) return header;
  std::string_view rest = text.substr(nameEnd + 1);
  rest = rest.substr(0, rest.find('\0'));
  header.size = ParseField<std::uint64_t>(rest, 10);
  if (header.size) header.modified = ParseField<std::int64_t>(rest, 8);
  return header;
}

std::optional<std::string> SafeFileName(std::string_view sent) {
  const auto separator = sent.find_last_of("/\\");
  if (separator != std::string_view::npos) sent.remove_prefix(separator + 1);
  std::string name;
  for (char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    const bool replaced =
        byte < 0x20 || byte == 0x7F || kForbiddenOnWindows.find(c) != std::string_view::npos;
    name += replaced ? '_' : c;
  }
  // Windows drops trailing dots and blanks, so "CON." and "x " would name something else.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return std::nullopt;
  if (IsDeviceName(name)) name.insert(0, 1, '_');
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return name;
}

}  // namespace marlin::xmodem
