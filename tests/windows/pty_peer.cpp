// marlin-pty-peer LINK [--expect BAUD-8N2] -- COMMAND [ARG...]
//
// The far end of a serial line for a Windows program under Wine: makes a pseudo-terminal,
// links LINK (a prefix's dosdevices/comN) to it, echoes every byte that arrives back to the
// sender while COMMAND runs, then prints the line settings the program left and, with
// --expect, checks them. Exits with COMMAND's status, or 1 when the settings differ.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "serial/posix/BaudRate.h"
#include "tests/support/Pty.h"

extern char** environ;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitMismatch = 1;
constexpr int kPollMs = 50;

struct Options {
  std::filesystem::path link;
  std::optional<std::string> expected;
  std::vector<char*> command;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--expect" && i + 1 < argc) {
      options.expected = argv[++i];
    } else if (options.link.empty()) {
      options.link = arg;
    } else {
      return std::nullopt;
    }
  }
  for (++i; i < argc; ++i) options.command.push_back(argv[i]);
  if (options.link.empty() || options.command.empty()) return std::nullopt;
  options.command.push_back(nullptr);
  return options;
}

void Echo(marlin::test::PseudoTerminal& line, const std::atomic<bool>& stop) {
  std::array<char, 4096> buffer{};
  while (!stop) {
    pollfd waiting{line.FarEnd(), POLLIN, 0};
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::read(line.FarEnd(), buffer.data(), buffer.size());
    if (n > 0) line.SendFromTarget(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

// As "115200-8N2": baud rate, data bits, parity letter, stop bits.
std::string LineSettings(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return "unreadable";
  const std::optional<std::int32_t> baud = marlin::ReadBaudRate(fd);
  const tcflag_t size = tio.c_cflag & CSIZE;
  const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  const char parity = (tio.c_cflag & PARENB) == 0 ? 'N' : (tio.c_cflag & PARODD) != 0 ? 'O' : 'E';
  return std::to_string(baud.value_or(0)) + "-" + std::to_string(bits) + parity +
         ((tio.c_cflag & CSTOPB) != 0 ? "2" : "1");
}

int Run(const Options& options) {
  marlin::test::PseudoTerminal line;
  std::filesystem::remove(options.link);
  std::filesystem::create_symlink(line.DevicePath(), options.link);
  std::atomic<bool> stop{false};
  std::thread echo(Echo, std::ref(line), std::cref(stop));

  pid_t child = 0;
  int status = 0;
  const int spawned =
      ::posix_spawnp(&child, options.command[0], nullptr, nullptr, options.command.data(), environ);
  if (spawned == 0) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  stop = true;
  echo.join();
  std::filesystem::remove(options.link);
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawnp");

  const std::string settings = LineSettings(line.HeldDevice());
  std::printf("marlin-pty-peer: line left at %s\n", settings.c_str());
  if (!WIFEXITED(status)) return kExitMismatch;
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
  if (options.expected && *options.expected != settings) {
    std::printf("marlin-pty-peer: expected %s\n", options.expected->c_str());
    return kExitMismatch;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs("usage: marlin-pty-peer LINK [--expect BAUD-8N2] -- COMMAND [ARG...]\n", stderr);
    return kExitUsage;
  }
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marlin-pty-peer: %s\n", e.what());
    return kExitUsage;
  }
}
