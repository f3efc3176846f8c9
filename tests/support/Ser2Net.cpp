#include "tests/support/Ser2Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/UniqueFd.h"

namespace marlin::test {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool Listening(std::uint16_t port) {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  // Non-blocking, so that Accept gets -1 at once when no connection waits.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close may change errno. The destructor does not run for a constructor
    // that throws, so the socket is closed here.
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    throw std::system_error(error, std::generic_category(), "loopback listener");
  }
  // getsockname has replaced the 0 asked for with the port the system chose.
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  ::close(fd_);
}

int LoopbackListener::Accept() {
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::uint16_t FreeLoopbackPort() {
  const LoopbackListener listener;
  return listener.Port();
}

bool Ser2Net::Installed() {
  return ::access(kProgram, X_OK) == 0;
}

Ser2Net::Ser2Net(Kind kind, const std::filesystem::path& device,
                 const std::filesystem::path& workDir)
    : kind_(kind), config_(workDir / "ser2net.yaml"), port_(FreeLoopbackPort()) {
  const char* const accepter = kind == Kind::kRfc2217 ? "telnet(rfc2217),tcp" : "tcp";
  std::ofstream(config_) << "connection: &line\n"
                         << "  accepter: " << accepter << ",127.0.0.1," << port_ << "\n"
                         << "  connector: serialdev," << device.string() << ",9600n82,local\n";
  Start();
}

std::string Ser2Net::Address() const {
  return std::string(kind_ == Kind::kRfc2217 ? "rfc2217" : "tcp") +
         "://127.0.0.1:" + std::to_string(port_);
}

void Ser2Net::Stop() {
  process_.reset();
}

void Ser2Net::Start() {
  // Call Stop before a restart: the new child is built before the assignment drops an old one that
  // may still hold the port.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kProgram, "-n", "-d", "-c", config_.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Listening(port_)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("ser2net never listened");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace marlin::test
