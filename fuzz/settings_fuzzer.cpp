// Feeds arbitrary bytes to the settings reader as a "default.cfp", and to the two text
// helpers it is built on.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  return 0;
}
