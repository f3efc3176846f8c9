/*
 * Listens on a loopback port the system picks and talks to one peer with blocking Winsock calls,
 * each accept or read preceded by a timed wait. The constructor sets up the listener, Accept fills
 * the peer socket that Send and Receive use, and Hang or the destructor closes it. Handles are
 * kept as integers, with -1 for no socket.
 */
#include "tests/windows/loopback_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

namespace marlin::test {

namespace {

SOCKET AsSocket(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

// Whether `s` has something to read (a connection to accept, data, its end) within `within`.
bool Readable(SOCKET s, std::chrono::milliseconds within) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  const auto ms = within.count();
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  return ::select(0, &readable, nullptr, nullptr, &limit) == 1;
}

}  // namespace

LoopbackServer::LoopbackServer() {
  WSADATA data{};
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!started_) return;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  // Stored before bind and listen, so the destructor closes the socket even when a later step
  // fails and the port stays 0.
  listener_ = static_cast<std::intptr_t>(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The address went in with port 0, so getsockname is needed to learn the port bind assigned.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(s, 1) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() {
  if (peer_ != -1) ::closesocket(AsSocket(peer_));
  if (listener_ != -1) ::closesocket(AsSocket(listener_));
  if (started_) ::WSACleanup();
}

bool LoopbackServer::Accept(std::chrono::milliseconds within) {
  if (port_ == 0 || !Readable(AsSocket(listener_), within)) return false;
  const SOCKET s = ::accept(AsSocket(listener_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  peer_ = static_cast<std::intptr_t>(s);
  return true;
}

bool LoopbackServer::Send(std::string_view bytes) {
  return peer_ != -1 && ::send(AsSocket(peer_), bytes.data(), static_cast<int>(bytes.size()), 0) ==
                            static_cast<int>(bytes.size());
}

// The deadline covers the whole call, not each read. A read may take more than is still wanted:
// with `count` 4 and 10 bytes waiting, all 10 are returned.
std::string LoopbackServer::Receive(std::size_t count, std::chrono::milliseconds within) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::array<char, 256> buffer{};
  while (peer_ != -1 && got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(AsSocket(peer_), left)) break;
    const int n = ::recv(AsSocket(peer_), buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n <= 0) break;
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return got;
}

void LoopbackServer::Hang() {
  if (peer_ != -1) ::closesocket(AsSocket(peer_));
  // Makes later sends fail and receives return empty, and keeps the destructor from closing the
  // handle twice.
  peer_ = -1;
}

}  // namespace marlin::test
