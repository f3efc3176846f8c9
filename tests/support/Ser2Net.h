#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace marlin::test {

// Binds a listening TCP socket to 127.0.0.1 on a port the system picks, for a server that a
// test plays itself; closed with the object.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // Takes the next waiting connection, if one waits; -1 otherwise. The caller closes it.
  int Accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment it is returned.
std::uint16_t FreeLoopbackPort();

// Debian's ser2net serving one device on 127.0.0.1, in the foreground with its own
// configuration file: RFC 2217 or raw TCP. Stop and Start keep the port.
class Ser2Net {
 public:
  enum class Kind { kRfc2217, kRawTcp };

  static constexpr const char* kProgram = "/usr/sbin/ser2net";
  static bool Installed();

  // Starts serving `device` at once; throws when ser2net cannot be started or never listens.
  Ser2Net(Kind kind, const std::filesystem::path& device, const std::filesystem::path& workDir);

  std::uint16_t Port() const { return port_; }
  // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
  std::string Address() const;

  void Stop();
  // Starts it again on the same port and waits until it listens.
  void Start();

 private:
  Kind kind_;
  std::filesystem::path config_;
  std::uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace marlin::test
