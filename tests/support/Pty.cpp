/*
 * Builds the pseudo-terminal pair and the temporary data directory that stand in for a serial
 * port. SendFromTarget and ReceiveAtTarget work on the non-blocking far end and poll between
 * attempts, while LinkPort gives a device its com name in the ports folder. Failing system calls
 * during construction throw with errno.
 */
#include "tests/support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

namespace marlin::test {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(5);
constexpr int kFullLineTimeoutMs = 5000;

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) ThrowErrno("tcsetattr");
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  farEnd_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!farEnd_.Valid()) ThrowErrno("posix_openpt");
  // The device end can be opened only after grantpt and unlockpt, so both come before the open
  // below.
  if (::grantpt(farEnd_.Get()) != 0) ThrowErrno("grantpt");
  if (::unlockpt(farEnd_.Get()) != 0) ThrowErrno("unlockpt");
  std::array<char, 128> name{};
  if (::ptsname_r(farEnd_.Get(), name.data(), name.size()) != 0) ThrowErrno("ptsname_r");
  devicePath_ = name.data();
  heldDevice_ = UniqueFd(::open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!heldDevice_.Valid()) ThrowErrno("open pty device");
  MakeRaw(heldDevice_.Get());
  MakeRaw(farEnd_.Get());
  if (::fcntl(farEnd_.Get(), F_SETFL, O_NONBLOCK) != 0) ThrowErrno("fcntl");
}

bool PseudoTerminal::SendFromTarget(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(farEnd_.Get(), bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd room{farEnd_.Get(), POLLOUT, 0};
    // The 5 s apply to each wait, not to the whole call: a slow reader that keeps making room does
    // not fail the send.
    if (::poll(&room, 1, kFullLineTimeoutMs) <= 0) return false;
  }
  return true;
}

std::string PseudoTerminal::ReceiveAtTarget(std::size_t count, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<char, 4096> chunk{};
  while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{farEnd_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kPollSlice.count())) <= 0) continue;
    const ssize_t got =
        ::read(farEnd_.Get(), chunk.data(), std::min(chunk.size(), count - received.size()));
    if (got > 0) {
      received.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
      // A failed read ends the wait early, and the caller gets what came before it, possibly fewer
      // than `count` bytes.
      break;
    }
  }
  return received;
}

TempDataDir::TempDataDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "marlin-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so `pattern` must be writable and afterwards holds the
  // real name.
  if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp");
  path_ = pattern;
  std::filesystem::create_directory(PortsDir());
}

TempDataDir::~TempDataDir() {
  std::error_code ignored;  // a destructor cannot report; a leftover temp dir harms nothing
  std::filesystem::remove_all(path_, ignored);
}

void TempDataDir::LinkPort(std::int32_t port, const std::filesystem::path& device) const {
  const std::filesystem::path link = PortsDir() / ("com" + std::to_string(port));
  // create_symlink fails when the name exists, so the old link goes first. remove takes away the
  // link, not the device it points to, and a missing link is no error.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(device, link);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Asks once more after the deadline, since the condition may have come true since the check
    // above.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(kPollSlice);
  }
  return true;
}

}  // namespace marlin::test
