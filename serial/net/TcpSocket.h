#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marlin {

// One address a name resolved to, in the system's own form.
struct SocketAddress {
  std::vector<std::uint8_t> bytes;  // a sockaddr of `bytes.size()` bytes
};

// What looking a name up came to.
struct LookupResult {
  std::vector<SocketAddress> addresses;  // empty when the name was not found
  int error = 0;                         // the resolver's code when it failed
};

// Looks a host name up on a thread of its own, so that no caller ever waits for a slow
// name server. A lookup that is given up on runs to its end unseen: the system's resolver
// cannot be interrupted, and only the shared result outlives the object.
class NameLookup {
 public:
  NameLookup(const std::string& host, const std::string& service);
  ~NameLookup();
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // The result once the lookup has ended; nothing while it runs.
  std::optional<LookupResult> Poll() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// What one non-blocking transfer on a socket came to.
struct SocketIo {
  std::size_t count = 0;  // bytes moved
  bool ended = false;     // the far end closed the connection, or it broke
  int error = 0;          // the system's error when it broke
};

// One TCP socket, non-blocking, closed exactly once.
class TcpSocket {
 public:
  enum class Progress { kPending, kConnected, kFailed };

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Starts connecting to `address`; false, with the system's error, when that fails at once.
  bool StartConnect(const SocketAddress& address, int& error);
  // Whether the connection has come up, without waiting; the error when it failed.
  Progress PollConnect(int& error);
  SocketIo Receive(std::uint8_t* buffer, std::size_t n);
  SocketIo Send(const std::uint8_t* data, std::size_t n);

  bool Valid() const;
  void Reset();
  // A descriptor to poll for room to send; -1 where sockets are no descriptors.
  int PollDescriptor() const;
  // What the line's thread sleeps on for news of the socket: its descriptor where sockets are
  // descriptors; on Windows an event that data, the far end's close and room after a send
  // that found none signal. -1 without a socket.
  std::intptr_t WaitHandle() const;
  // Whether that wait shows room to send whenever there is some (poll), or only once a send
  // found none (Windows): there a socket that took all it was given has room now.
#ifdef _WIN32
  static constexpr bool kWaitShowsRoomAnyTime = false;
#else
  static constexpr bool kWaitShowsRoomAnyTime = true;
#endif

 private:
  std::intptr_t handle_ = -1;
  std::intptr_t event_ = -1;  // Windows: what WaitHandle hands out
};

// Whether a connect failed because nothing listens at the far end.
bool IsConnectionRefused(int error);

}  // namespace marlin
