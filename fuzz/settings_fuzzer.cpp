// Feeds arbitrary bytes to the settings reader as a "default.cfp", and to the two text
// helpers it is built on. What the reader gives, and any record at all (the input taken as
// numbers, extremes included), then goes through the clamp that the window applies before it
// uses the values: afterwards no sum the window makes of them may overflow an int.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "persistence/Settings.h"

namespace {

// One file for the whole run, removed when the fuzzer exits normally.
const std::filesystem::path& InputPath() {
  static const std::filesystem::path path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "settings-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return std::filesystem::path(pattern);
  }();
  static const struct Remover {
    ~Remover() { std::filesystem::remove(path); }
  } remover;
  return path;
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

constexpr int kRows = 25;
// A cell is never more than twice the font's height, its extra rows included.
constexpr int kCellPerFontHeight = 2;

bool Sums(int a, int b) {
  int sum = 0;
  return !__builtin_add_overflow(a, b, &sum);
}

// The values lie in their ranges, and the window's own arithmetic on them holds: its right
// and bottom edges, and the height of 25 rows of cells.
void CheckUsable(const marlin::TSettings& s) {
  using marlin::kFarthestCoordinate;
  if (s.Left < -kFarthestCoordinate || s.Left > kFarthestCoordinate) std::abort();
  if (s.Top < -kFarthestCoordinate || s.Top > kFarthestCoordinate) std::abort();
  if (s.Width < 0 || s.Width > kFarthestCoordinate) std::abort();
  if (s.Height < 0 || s.Height > kFarthestCoordinate) std::abort();
  if (s.FontHeight < marlin::kLowestFontHeight || s.FontHeight > marlin::kHighestFontHeight) {
    std::abort();
  }
  if (!Sums(s.Left, s.Width) || !Sums(s.Top, s.Height)) std::abort();
  int pixels = 0;
  if (__builtin_mul_overflow(s.FontHeight, kRows * kCellPerFontHeight, &pixels)) std::abort();
}

// The input's bytes as a record of numbers, taken as they come: every value an int can hold.
marlin::TSettings RecordOf(const std::uint8_t* data, std::size_t size) {
  std::int32_t numbers[7] = {};
  std::memcpy(numbers, data, std::min(size, sizeof numbers));
  return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], {}, numbers[6]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (marlin::DigitsValue(text) < 0) std::abort();
  const std::string rest = marlin::RestOfLine(text);
  if (rest.empty() != text.empty() || !text.ends_with(rest)) std::abort();

  WriteInput(data, size);
  marlin::TSettings settings;
  if (!marlin::ReadSettings(settings, InputPath())) std::abort();
  if (settings.FontName.size() > marlin::kFontNameMax) std::abort();
  CheckUsable(settings);

  marlin::TSettings record = RecordOf(data, size);
  const marlin::TSettings given = record;
  marlin::ClampToUsableRanges(record);
  CheckUsable(record);
  // Rate and port pass unchanged: the driver and the device table refuse what they cannot take.
  if (record.Baud != given.Baud || record.ComNumber != given.ComNumber) std::abort();
  return 0;
}
