#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace marlin::test {

// The far end of a network port for the Windows tests: a TCP server on 127.0.0.1 that takes
// one connection. Winsock stays in its own file, where windows.h cannot rename the tests'
// calls (TComPort::SetPort).
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The port it listens on; 0 when it could not listen.
  std::uint16_t Port() const { return port_; }
  // Takes the connection once one comes, waiting at most `within`.
  bool Accept(std::chrono::milliseconds within);
  bool Send(std::string_view bytes);
  // What the connection brought until `count` bytes came or `within` passed.
  std::string Receive(std::size_t count, std::chrono::milliseconds within);
  // Ends the connection, as a server that goes away does.
  void Hang();

 private:
  std::intptr_t listener_ = -1;
  std::intptr_t peer_ = -1;
  std::uint16_t port_ = 0;
  bool started_ = false;
};

}  // namespace marlin::test
