#include "serial/posix/PosixSerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "serial/DeviceName.h"
#include "serial/posix/BaudRate.h"

namespace marlin {

namespace {

struct DeviceRange {
  std::int32_t firstPort;
  std::int32_t count;
  const char* devicePrefix;
};

constexpr std::array<DeviceRange, 3> kBuiltInPorts{{
    {1, 8, "/dev/ttyUSB"},
    {9, 8, "/dev/ttyACM"},
    {17, 32, "/dev/ttyS"},
}};

// Parity codes of the line settings.
constexpr std::uint8_t kParityNone = 0;
constexpr std::uint8_t kParityOdd = 1;
constexpr std::uint8_t kParityEven = 2;
constexpr std::uint8_t kParityMark = 3;
constexpr std::uint8_t kParitySpace = 4;

// Stop-bit codes of the line settings.
constexpr std::uint8_t kOneStopBit = 0;
constexpr std::uint8_t kTwoStopBits = 2;

std::optional<tcflag_t> ParityFlags(std::uint8_t code) {
  switch (code) {
    case kParityNone:
      return 0;
    case kParityOdd:
      return PARENB | PARODD;
    case kParityEven:
      return PARENB;
    case kParityMark:  // stick parity: PARODD selects a parity bit of 1
      return PARENB | CMSPAR | PARODD;
    case kParitySpace:
      return PARENB | CMSPAR;
    default:
      return std::nullopt;
  }
}

std::optional<tcflag_t> StopBitFlags(std::uint8_t code) {
  switch (code) {
    case kOneStopBit:
      return 0;
    case kTwoStopBits:
      return CSTOPB;
    default:
      return std::nullopt;
  }
}

std::optional<tcflag_t> DataBitFlags(std::uint8_t byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return std::nullopt;
  }
}

std::uint8_t DecodeParity(tcflag_t cflag) {
  if ((cflag & PARENB) == 0) return kParityNone;
  const bool odd = (cflag & PARODD) != 0;
  if ((cflag & CMSPAR) != 0) return odd ? kParityMark : kParitySpace;
  return odd ? kParityOdd : kParityEven;
}

std::uint8_t DecodeByteSize(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

// Opens the device so that no other program that asks for exclusive use shares it: flock
// keeps out every program that locks the port (and every other TComPort), TIOCEXCL keeps out
// any further open of the tty except by a privileged process.
UniqueFd OpenExclusive(const std::filesystem::path& device) {
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return {};
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return {};
  if (::ioctl(fd.Get(), TIOCEXCL) != 0) return {};
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> PosixDevicePath(std::int32_t port,
                                                     const std::filesystem::path& portsDir) {
  if (port < 1 || port > kHighestPortNumber) return std::nullopt;
  if (!portsDir.empty()) {
    std::filesystem::path link = portsDir / ("com" + std::to_string(port));
    std::error_code error;
    // A dangling link still names the port: a pinned adapter that is unplugged must not
    // silently fall back to whatever the built-in table has under that number.
    if (std::filesystem::exists(std::filesystem::symlink_status(link, error))) return link;
  }
  for (const DeviceRange& range : kBuiltInPorts) {
    if (port >= range.firstPort && port < range.firstPort + range.count) {
      return std::string(range.devicePrefix) + std::to_string(port - range.firstPort);
    }
  }
  return std::nullopt;
}

bool ComposeLineSettings(termios& tio, const LineSettings& settings) {
  const std::optional<tcflag_t> dataBits = DataBitFlags(settings.ByteSize);
  const std::optional<tcflag_t> parity = ParityFlags(settings.Parity);
  const std::optional<tcflag_t> stopBits = StopBitFlags(settings.StopBits);
  if (!dataBits || !parity || !stopBits) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  tio.c_cflag |= CLOCAL | CREAD | *dataBits | *parity | *stopBits;
  // Reads never wait; the descriptor is non-blocking anyway.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return true;
}

void DecodeLineSettings(const termios& tio, LineSettings& settings) {
  settings.ByteSize = DecodeByteSize(tio.c_cflag);
  settings.Parity = DecodeParity(tio.c_cflag);
  settings.StopBits = (tio.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
}

PosixSerialDevice::~PosixSerialDevice() {
  Close();
}

bool PosixSerialDevice::Open(std::int32_t port, const std::filesystem::path& portsDir) {
  Close();
  const std::optional<std::filesystem::path> device = PosixDevicePath(port, portsDir);
  if (!device) return false;
  fd_ = OpenExclusive(*device);
  return fd_.Valid();
}

void PosixSerialDevice::Close() {
  if (!fd_.Valid()) return;
  // The exclusive flag belongs to the tty, not to this descriptor: left set, it would keep
  // the port shut to every later open as long as anyone else holds the tty open. A tty that
  // refuses to clear it is closed all the same: there is nothing else to do with it.
  static_cast<void>(::ioctl(fd_.Get(), TIOCNXCL));
  fd_.Reset();
}

bool PosixSerialDevice::GetState(LineSettings& settings) {
  termios tio{};
  if (::tcgetattr(fd_.Get(), &tio) != 0) return false;
  const std::optional<std::int32_t> baud = ReadBaudRate(fd_.Get());
  if (!baud) return false;
  settings.Baud = *baud;
  DecodeLineSettings(tio, settings);
  return true;
}

bool PosixSerialDevice::SetState(const LineSettings& settings) {
  termios tio{};
  if (::tcgetattr(fd_.Get(), &tio) != 0) return false;
  if (!ComposeLineSettings(tio, settings)) return false;
  if (::tcsetattr(fd_.Get(), TCSANOW, &tio) != 0) return false;
  return ApplyBaudRate(fd_.Get(), settings.Baud);
}

std::int32_t PosixSerialDevice::QueuedInput() {
  int queued = 0;
  if (::ioctl(fd_.Get(), FIONREAD, &queued) != 0 || queued < 0) return 0;
  return queued;
}

std::int32_t PosixSerialDevice::Read(std::uint8_t* buffer, std::int32_t n) {
  if (n <= 0) return 0;
  const ssize_t got = ::read(fd_.Get(), buffer, static_cast<std::size_t>(n));
  return got > 0 ? static_cast<std::int32_t>(got) : 0;
}

WriteStatus PosixSerialDevice::WriteByte(std::uint8_t b) {
  for (;;) {
    const ssize_t written = ::write(fd_.Get(), &b, 1);
    if (written == 1) return WriteStatus::kWritten;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteStatus::kQueueFull;
    return WriteStatus::kFailed;
  }
}

std::int32_t PosixSerialDevice::WriteSome(const std::uint8_t* data, std::int32_t n) {
  if (n <= 0) return 0;
  for (;;) {
    const ssize_t written = ::write(fd_.Get(), data, static_cast<std::size_t>(n));
    if (written >= 0) return static_cast<std::int32_t>(written);
    if (errno != EINTR) return 0;
  }
}

std::unique_ptr<SerialDevice> MakePlatformSerialDevice() {
  return std::make_unique<PosixSerialDevice>();
}

}  // namespace marlin
