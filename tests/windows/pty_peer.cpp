// marlin-pty-peer LINK [--expect BAUD-8N2] [--control LINK] -- COMMAND [ARG...]
//
// The far end of a serial line for a Windows program under Wine: makes a pseudo-terminal,
// links LINK (a prefix's dosdevices/comN) to it, echoes every byte that arrives back to the
// sender while COMMAND runs, then prints the line settings the program left and, with
// --expect, checks them. Exits with COMMAND's status, or 1 when the settings differ.
//
// With --control, a second pseudo-terminal linked there takes commands from the program, one
// byte each, and answers each with the same byte once it is carried out:
//   p  stop reading the line (the far end stalls)     r  read and echo again
//   c  close the far end and remove the link          n  a new line linked at LINK
//   s  send "far end" on the line, unasked

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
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
constexpr std::string_view kUnasked = "far end";

struct Options {
  std::filesystem::path link;
  std::filesystem::path control;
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
    } else if (arg == "--control" && i + 1 < argc) {
      options.control = argv[++i];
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

// A pseudo-terminal with its device end linked where the Windows program finds its COM port.
class LinkedLine {
 public:
  explicit LinkedLine(std::filesystem::path link) : link_(std::move(link)) {
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(line_.DevicePath(), link_);
  }
  ~LinkedLine() {
    std::error_code ignored;  // a link left behind is replaced by the next run
    std::filesystem::remove(link_, ignored);
  }
  LinkedLine(const LinkedLine&) = delete;
  LinkedLine& operator=(const LinkedLine&) = delete;

  marlin::test::PseudoTerminal& Line() { return line_; }

 private:
  marlin::test::PseudoTerminal line_;
  std::filesystem::path link_;
};

// The far end while the program runs: echoes the data line and carries out the commands of
// the control line. Settings() reads the data line's settings once Serve has returned.
class FarEnd {
 public:
  explicit FarEnd(const Options& options) : options_(options), data_(NewLine(options.link)) {
    if (!options.control.empty()) control_ = NewLine(options.control);
  }

  void Serve(const std::atomic<bool>& stop) {
    while (!stop) {
      std::array<pollfd, 2> waiting{};
      nfds_t count = 0;
      if (control_) waiting[count++] = {control_->Line().FarEnd(), POLLIN, 0};
      if (data_ && reading_) waiting[count++] = {data_->Line().FarEnd(), POLLIN, 0};
      if (::poll(waiting.data(), count, kPollMs) <= 0) continue;
      for (nfds_t i = 0; i < count; ++i) {
        if ((waiting[i].revents & POLLIN) == 0) continue;
        if (control_ && waiting[i].fd == control_->Line().FarEnd()) {
          Command();
        } else if (data_) {
          EchoSome(data_->Line());
        }
      }
    }
  }

  std::string Settings() const {
    return data_ ? LineSettings(data_->Line().HeldDevice()) : "closed";
  }

 private:
  static std::unique_ptr<LinkedLine> NewLine(const std::filesystem::path& link) {
    return std::make_unique<LinkedLine>(link);
  }

  static void EchoSome(marlin::test::PseudoTerminal& line) {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(line.FarEnd(), buffer.data(), buffer.size());
    if (n > 0) line.SendFromTarget(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }

  void Command() {
    char command = 0;
    if (::read(control_->Line().FarEnd(), &command, 1) != 1) return;
    switch (command) {
      case 'p':
        reading_ = false;
        break;
      case 'r':
        reading_ = true;
        break;
      case 'c':
        data_.reset();
        break;
      case 'n':
        data_ = NewLine(options_.link);
        reading_ = true;
        break;
      case 's':
        if (data_) data_->Line().SendFromTarget(kUnasked);
        break;
      default:
        return;
    }
    control_->Line().SendFromTarget(std::string_view(&command, 1));
  }

  const Options& options_;
  std::unique_ptr<LinkedLine> data_;
  std::unique_ptr<LinkedLine> control_;
  bool reading_ = true;
};

int Run(const Options& options) {
  FarEnd farEnd(options);
  std::atomic<bool> stop{false};
  std::thread serve([&farEnd, &stop] { farEnd.Serve(stop); });

  pid_t child = 0;
  int status = 0;
  const int spawned =
      ::posix_spawnp(&child, options.command[0], nullptr, nullptr, options.command.data(), environ);
  if (spawned == 0) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  stop = true;
  serve.join();
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawnp");

  const std::string settings = farEnd.Settings();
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
    std::fputs(
        "usage: marlin-pty-peer LINK [--expect BAUD-8N2] [--control LINK] -- COMMAND [ARG...]\n",
        stderr);
    return kExitUsage;
  }
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marlin-pty-peer: %s\n", e.what());
    return kExitUsage;
  }
}
