/*
 * Turns lines of hex into a stored file: Line decodes and checks each block, appends its bytes to
 * the staging file and, at the end line, lets Finish rename that file into place. A valid staging_
 * means reception is open, and a non-empty stagingPath_ means there is a file to remove. Errors in
 * Line and Finish go through Fail, which clears both. The constructor takes the name unchecked, so
 * RefuseFileName has to be asked first.
 */
#include "tools/target-sim/HexReceiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

namespace marlin::sim {
namespace {

constexpr std::string_view kBlockOpen = "   {";
constexpr std::string_view kBlockClose = "} ";
constexpr std::size_t kPairStride = 3;  // two digits and a comma
// The last pair has no comma, hence the minus one: 4 + 128 * 3 - 1 = 387. A whole line is then 387
// + 2 + 4 = 393 characters.
constexpr std::size_t kDataEnd = kBlockOpen.size() + kBlockBytes * kPairStride - 1;
constexpr std::size_t kChecksumDigits = 4;
constexpr std::size_t kBlockLineLength = kDataEnd + kBlockClose.size() + kChecksumDigits;
constexpr std::size_t kMaxNameLength = 255;

// Only what the sender writes: 0-9 and A-F.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned> HexNumber(std::string_view digits) {
  unsigned value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return value;
}

// mkostemp makes the staging file private; the stored file gets the mode any new file would.
void GiveDefaultMode(int fd) {
  // umask can be read only by setting it, so the old mask is put back at once. A mask of 022 gives
  // the file mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    throw std::system_error(errno, std::generic_category(), "fchmod");
  }
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; an interrupted
// call is simply repeated.
void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

BlockError DecodeBlockLine(std::string_view line, Block& block) {
  // The exact length is tested first, which keeps every fixed offset used below inside the line.
  if (line.size() != kBlockLineLength || !line.starts_with(kBlockOpen) ||
      line.substr(kDataEnd, kBlockClose.size()) != kBlockClose) {
    return BlockError::kFrame;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    const std::size_t at = kBlockOpen.size() + i * kPairStride;
    const auto value = HexNumber(line.substr(at, 2));
    if (!value) return BlockError::kFrame;
    // The last pair is followed by the closing brace, already checked above, so it is exempt from
    // the comma test.
    if (i + 1 < kBlockBytes && line[at + 2] != ',') return BlockError::kFrame;
    // The block is filled while the line is still being checked, so its contents count only when
    // the result is kNone.
    block[i] = static_cast<std::uint8_t>(*value);
    sum += *value;
  }
  const auto checksum = HexNumber(line.substr(kDataEnd + kBlockClose.size(), kChecksumDigits));
  if (!checksum) return BlockError::kFrame;
  return (sum & 0xFFFF) == *checksum ? BlockError::kNone : BlockError::kChecksum;
}

std::optional<std::string> RefuseFileName(std::string_view name) {
  if (name.empty()) return "kein Name";
  if (name.size() > kMaxNameLength) return "Name zu lang";
  if (name == "." || name == "..") return "Name ungueltig";
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test; the
    // cast lets UTF-8 names through.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return "Name ungueltig";
  }
  return std::nullopt;
}

HexReceiver::HexReceiver(std::filesystem::path storeDir, std::string name)
    : storeDir_(std::move(storeDir)), name_(std::move(name)) {
  std::filesystem::create_directories(storeDir_);
  // Staging inside the store directory keeps the later rename within one directory. mkostemp
  // writes the real name over the X's, so the path is taken from pattern only afterwards.
  std::string pattern = (storeDir_ / ".hexin-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkostemp");
  staging_ = UniqueFd(fd);
  stagingPath_ = pattern;
  // A constructor that throws gets no destructor call, so the staging file must be removed here.
  try {
    GiveDefaultMode(fd);
  } catch (const std::system_error&) {
    Discard();
    throw;
  }
}

HexReceiver::~HexReceiver() {
  Discard();
}

HexReceiver::Reply HexReceiver::Line(std::string_view line) {
  if (!staging_.Valid()) return {"ERR: kein Empfang", true};
  if (line == kEndLine) return Finish();
  Block block;
  switch (DecodeBlockLine(line, block)) {
    case BlockError::kFrame:
      return Fail("ERR: Blockformat");
    case BlockError::kChecksum:
      return Fail("ERR: Pruefsumme");
    case BlockError::kNone:
      break;
  }
  // blocks_ counts blocks already written, so block 8192 is accepted and the next one fails, while
  // an end line after 8192 blocks still succeeds.
  if (blocks_ == kMaxBlocks) return Fail("ERR: Datei zu gross");
  try {
    WriteAll(staging_.Get(), block.data(), block.size());
  } catch (const std::system_error& e) {
    return Fail("ERR: Schreibfehler (" + e.code().message() + ")");
  }
  ++blocks_;
  return {"Block " + std::to_string(blocks_) + " ok ..Q", false};
}

HexReceiver::Reply HexReceiver::Fail(std::string text) {
  Discard();
  return {std::move(text), true};
}

HexReceiver::Reply HexReceiver::Finish() {
  // The data is flushed before the rename, so a write error reported late still prevents the file
  // from appearing under its name.
  if (::fsync(staging_.Get()) != 0) {
    // The message is built before Fail runs, so errno is read before the cleanup calls can change
    // it.
    return Fail("ERR: Schreibfehler (" + std::generic_category().message(errno) + ")");
  }
  staging_.Reset();
  std::error_code error;
  // Replaces a file already stored under this name. If it fails, stagingPath_ is still set and
  // Fail removes the staging file.
  std::filesystem::rename(stagingPath_, storeDir_ / name_, error);
  if (error) return Fail("ERR: Speichern (" + error.message() + ")");
  stagingPath_.clear();
  return {"Ende des Empfangs: " + name_ + ", " + std::to_string(blocks_ * kBlockBytes) + " Bytes",
          true};
}

// May run more than once, as when the destructor follows Fail: the cleared path ends the second
// call early.
void HexReceiver::Discard() {
  staging_.Reset();
  if (stagingPath_.empty()) return;
  std::error_code error;
  std::filesystem::remove(stagingPath_, error);
  if (error) {
    // Nobody on the line can act on this, but whoever runs the simulator can.
    std::cerr << "marlin-target-sim: cannot remove " << stagingPath_ << ": " << error.message()
              << '\n';
  }
  stagingPath_.clear();
}

}  // namespace marlin::sim
