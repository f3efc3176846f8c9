#pragma once

// What the end-to-end tests share: file contents, packages, and a session of the window
// attached to the simulated target.

#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "terminal/Replay.h"
#include "tests/e2e/TargetSim.h"
#include "tests/gui/GuiSupport.h"

namespace marlin::test {

using Bytes = std::string;

// Every byte value, CR, LF, NUL and the pad byte 0x1A among them, in no simple order.
inline Bytes BinaryContent(std::size_t size, unsigned seed) {
  Bytes bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  }
  return bytes;
}

// What the receiver stores: the data, then 0x1A up to the next full block.
inline Bytes Padded(const Bytes& data) {
  const std::size_t blocks = (data.size() + kBlockBytes - 1) / kBlockBytes;
  return data + Bytes(blocks * kBlockBytes - data.size(), static_cast<char>(kPadByte));
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string Hex(const Bytes& bytes) {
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
inline std::string PackageEntry(const std::string& name, const Bytes& data) {
  return "A:DOWNLOAD " + name + "\r\nU\r\n:" + Hex(data) + ">00\r\n";
}

inline QString PathText(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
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
  QString Status() { return window_.Child<QLineEdit>("StaBar").text(); }

  std::string Screen() {
    return Form().Grid().With([](const ScreenGrid& grid) { return FormatScreen(grid); });
  }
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

 private:
  TempDataDir dir_;
  TargetSim sim_;
  FormUnderTest window_;
};

inline bool StoredAs(const std::filesystem::path& path, const Bytes& data) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && ReadFile(path) == Padded(data);
}

}  // namespace marlin::test
