#pragma once

// What the end-to-end tests share: file contents, packages, and a session of the window
// attached to the simulated target.

#include <QTest>
#include <optional>
#include <string>

#include "tests/e2e/TargetSim.h"
#include "tests/gui/GuiSupport.h"
#include "tests/support/FileBytes.h"

namespace marlin::test {

// Every byte value, CR, LF, NUL and the pad byte 0x1A among them, in no simple order.
inline std::string BinaryContent(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  }
  return bytes;
}

// What the receiver stores: the data, then 0x1A up to the next full block.
inline std::string Padded(const std::string& data) {
  const std::size_t blocks = (data.size() + kBlockBytes - 1) / kBlockBytes;
  return data + std::string(blocks * kBlockBytes - data.size(), static_cast<char>(kPadByte));
}

inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

// One package entry as the target's packer writes it: a command word and the name, a line
// that is skipped, then ':' with the data as hex pairs, '>' and one byte after it.
inline std::string PackageEntry(const std::string& name, const std::string& data) {
  return "A:DOWNLOAD " + name + "\r\nU\r\n:" + Hex(data) + ">00\r\n";
}

// A data directory with the simulator on COM 1 and the window attached to it. The window asks its
// questions to `answer` and keeps them in `asked`.
class Session {
 public:
  explicit Session(const QStringList& simOptions = {})
      : sim_(dir_.Path(), 1, simOptions),
        window_(
            dir_.Path(), nullptr, [this](QFileDialog&) { return chosen; },
            [this](const QString& question) {
              asked << question;
              return answer;
            }) {
    Form().show();
  }

  TAppForm& Form() { return *window_.form; }
  const TargetSim& Sim() const { return sim_; }
  const std::filesystem::path& Dir() const { return dir_.Path(); }
  const QStringList& Errors() const { return window_.errors; }
  QString Status() { return window_.Status(); }
  std::string Screen() { return window_.Screen(); }
  bool ScreenHas(const std::string& text) { return Screen().find(text) != std::string::npos; }
  std::string Row(int row) { return Screen().substr(static_cast<std::size_t>(row) * 81, 80); }
  bool PromptOn(int row) { return Row(row).starts_with("A>"); }

  void Type(const char* line) {
    QTest::keyClicks(&Form(), line);
    QTest::keyClick(&Form(), Qt::Key_Return);
  }

  std::optional<QString> chosen;
  bool answer = false;
  QStringList asked;

 protected:
  FormUnderTest& Window() { return window_; }

 private:
  TempDataDir dir_;
  TargetSim sim_;
  FormUnderTest window_;
};

inline bool StoredAs(const std::filesystem::path& path, const std::string& data) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && ReadText(path) == Padded(data);
}

}  // namespace marlin::test
