#include "serial/posix/PosixSerialDevice.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "serial/DeviceName.h"
#include "serial/posix/BaudRate.h"
#include "serial/posix/LineHolders.h"
#include "serial/posix/ModemLines.h"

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

// The group that owns a device file, by name; empty when it cannot be told.
std::string OwningGroup(const std::filesystem::path& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return {};
  std::array<char, 4096> buffer{};
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::to_string(info.st_gid);
  }
  return entry.gr_name;
}

// What an error of opening a device file means to the user.
OpenFailure FailureOf(int error, const std::filesystem::path& device) {
  OpenFailure failure;
  failure.device = device;
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      failure.kind = OpenFailure::Kind::kNoDevice;
      break;
    case EACCES:
    case EPERM:
      failure.kind = OpenFailure::Kind::kNoPermission;
      failure.group = OwningGroup(device);
      break;
    case EBUSY:  // in exclusive mode under another program
      failure.kind = OpenFailure::Kind::kInUse;
      break;
    default:
      failure.kind = OpenFailure::Kind::kOther;
      failure.error = error;
      break;
  }
  return failure;
}

void NameHolder(OpenFailure& failure, const LineHolder& holder) {
  failure.kind = OpenFailure::Kind::kInUse;
  failure.pid = holder.pid;
  failure.program = holder.program;
}

// The errors of a call on an open tty that only a line that went away gives: a hung-up tty
// answers EIO, an unplugged adapter's ENODEV or ENXIO.
bool MeansVanished(int error) {
  return error == EIO || error == ENODEV || error == ENXIO;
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
  if ((tio.c_cflag & CRTSCTS) != 0) {
    settings.Flow = FlowControl::kRtsCts;
  } else if ((tio.c_iflag & (IXON | IXOFF)) != 0) {
    settings.Flow = FlowControl::kXonXoff;
  } else {
    settings.Flow = FlowControl::kNone;
  }
}

PosixSerialDevice::PosixSerialDevice(std::filesystem::path lockDir)
    : lockDir_(std::move(lockDir)) {}

PosixSerialDevice::~PosixSerialDevice() {
  Close();
}

bool PosixSerialDevice::Open(std::int32_t port, const std::filesystem::path& portsDir) {
  Close();
  failure_ = {};
  const std::optional<std::filesystem::path> path = PosixDevicePath(port, portsDir);
  if (!path) {
    failure_.kind = OpenFailure::Kind::kNoDevice;
    return false;
  }
  // Lock files and other programs' descriptors name the device itself, not a link to it.
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(*path, error);
  if (error) {
    failure_ = FailureOf(error.value(), *path);
    return false;
  }
  fd_ = OpenLine(device);
  if (!fd_.Valid()) {
    lock_.Release();
    return false;
  }
  vanished_ = false;
  errors_.Start(fd_.Get());
  if (inputsChanged_) waiter_.Start(fd_.Get(), inputsChanged_);
  return true;
}

// A program already on the line keeps it, whichever way it tells: a lock file, having the
// device open, flock, or the tty's exclusive mode. The holders are looked for before we open
// the device ourselves: opening a serial line raises its modem lines, which some targets take
// as a reset. TIOCEXCL comes last: set on a tty that another program holds, it would stay set
// after we let go and shut that program's own later opens out.
UniqueFd PosixSerialDevice::OpenLine(const std::filesystem::path& device) {
  failure_.device = device;
  if (const std::optional<LineLock::Holder> holder = lock_.Acquire(lockDir_, device)) {
    failure_.kind = OpenFailure::Kind::kInUse;
    failure_.pid = holder->pid;
    if (holder->pid) failure_.program = ProgramName(*holder->pid);
    failure_.lockFile = holder->unreadableLock;
    return {};
  }
  if (scanning_ && !holders_) holders_ = LineHolderIndex::Take();
  if (const std::optional<LineHolder> holder =
          holders_ ? holders_->Find(device) : FindOtherHolder(device)) {
    NameHolder(failure_, *holder);
    return {};
  }
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    failure_ = FailureOf(errno, device);
    return {};
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    failure_.kind = OpenFailure::Kind::kInUse;
    return {};
  }
  if (::ioctl(fd.Get(), TIOCEXCL) != 0) {
    failure_ = FailureOf(errno, device);
    return {};
  }
  return fd;
}

void PosixSerialDevice::Close() {
  lock_.Release();
  if (!fd_.Valid()) return;
  waiter_.Stop();
  // The exclusive flag belongs to the tty, not to this descriptor: left set, it would keep
  // the port shut to every later open as long as anyone else holds the tty open. A tty that
  // refuses to clear it is closed all the same: there is nothing else to do with it.
  static_cast<void>(::ioctl(fd_.Get(), TIOCNXCL));
  fd_.Reset();
}

void PosixSerialDevice::NoteError(int error) {
  if (MeansVanished(error)) vanished_ = true;
}

bool PosixSerialDevice::ProbeVanished() {
  if (vanished_ || !fd_.Valid()) return vanished_;
  // An unplugged adapter's device file is removed, and its tty hung up.
  struct stat info {};
  pollfd line{fd_.Get(), 0, 0};
  if ((::fstat(fd_.Get(), &info) == 0 && info.st_nlink == 0) ||
      (::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLNVAL)) != 0)) {
    vanished_ = true;
  }
  return vanished_;
}

bool PosixSerialDevice::Present(std::int32_t port, const std::filesystem::path& portsDir) {
  const std::optional<std::filesystem::path> path = PosixDevicePath(port, portsDir);
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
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
  if (::ioctl(fd_.Get(), FIONREAD, &queued) != 0) {
    NoteError(errno);
    return 0;
  }
  return std::max(queued, 0);
}

std::int32_t PosixSerialDevice::Read(std::uint8_t* buffer, std::int32_t n) {
  if (n <= 0) return 0;
  const ssize_t got = ::read(fd_.Get(), buffer, static_cast<std::size_t>(n));
  if (got > 0) return static_cast<std::int32_t>(got);
  // Asked only for bytes the driver holds: an end of file is a hung-up line.
  if (got == 0) vanished_ = true;
  if (got < 0) NoteError(errno);
  return 0;
}

WriteStatus PosixSerialDevice::WriteByte(std::uint8_t b) {
  for (;;) {
    const ssize_t written = ::write(fd_.Get(), &b, 1);
    if (written == 1) return WriteStatus::kWritten;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteStatus::kQueueFull;
    if (written < 0) NoteError(errno);
    return WriteStatus::kFailed;
  }
}

std::int32_t PosixSerialDevice::WriteSome(const std::uint8_t* data, std::int32_t n) {
  if (n <= 0) return 0;
  for (;;) {
    const ssize_t written = ::write(fd_.Get(), data, static_cast<std::size_t>(n));
    if (written >= 0) return static_cast<std::int32_t>(written);
    if (errno == EINTR) continue;
    NoteError(errno);
    return 0;
  }
}

std::unique_ptr<SerialDevice> MakePlatformSerialDevice(const std::filesystem::path& lockDir) {
  return std::make_unique<PosixSerialDevice>(lockDir.empty() ? kSystemLockDir : lockDir);
}

ControlResult PosixSerialDevice::SetOutputLine(OutputLine line, bool on) {
  if (!fd_.Valid()) return ControlRefused(kNoLineControls);
  return SetModemLine(fd_.Get(), line, on);
}

std::optional<InputLines> PosixSerialDevice::ReadInputLines() {
  if (!fd_.Valid()) return std::nullopt;
  return ReadModemLines(fd_.Get());
}

std::optional<OutputLevels> PosixSerialDevice::ReadOutputLines() {
  if (!fd_.Valid()) return std::nullopt;
  return ReadOutputLevels(fd_.Get());
}

// A driver that cannot wait for its lines (a pseudo-terminal) ends the waiter at once.
InputWatch PosixSerialDevice::InputLinesWatch() const {
  if (!fd_.Valid()) return InputWatch::kNone;
  return waiter_.Running() ? InputWatch::kNotified : InputWatch::kLooked;
}

LineEvents PosixSerialDevice::ReadLineEvents() {
  if (!fd_.Valid()) return {};
  return ReadLineEventCounts(fd_.Get()).value_or(LineEvents{});
}

}  // namespace marlin
