/*
 * Wraps non-blocking TCP sockets and name lookup so that Winsock and POSIX look alike to callers.
 * Small per-platform helpers hide the differences in error codes, closing and wake-up, and the
 * shared code below is written against them. A connection starts with a lookup polled through
 * NameLookup, goes on with StartConnect for one of the addresses and PollConnect until it is
 * settled, and then moves data with Receive and Send. The socket and its event are kept as
 * integers with -1 for none, and Reset is the one place that gives them up.
 */
#include "serial/net/TcpSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace marlin {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int kSendFlags = 0;
int LastError() {
  return WSAGetLastError();
}
bool WouldBlock(int error) {
  return error == WSAEWOULDBLOCK;
}
bool InProgress(int error) {
  // Winsock reports a connect under way with the same code as a transfer that would block, so both
  // tests look for it here; POSIX has a separate code.
  return error == WSAEWOULDBLOCK;
}
bool Interrupted(int error) {
  return error == WSAEINTR;
}
void CloseNative(Native s) {
  ::closesocket(s);
}
bool MakeNonBlocking(Native s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
Native OpenNative(int family) {
  return ::socket(family, SOCK_STREAM, IPPROTO_TCP);
}
bool ValidNative(Native s) {
  return s != INVALID_SOCKET;
}
// Data, the far end's close and room after a send that found none signal one auto-reset
// event, which the line's thread sleeps on; the socket stays non-blocking.
bool SignalNews(Native s, std::intptr_t& event) {
  const HANDLE created = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (created == nullptr) return false;
  // Stored before WSAEventSelect is tried, so that when it fails the caller's Reset finds the
  // event and closes it.
  event = reinterpret_cast<std::intptr_t>(created);
  return ::WSAEventSelect(s, created, FD_READ | FD_WRITE | FD_CLOSE) == 0;
}
void CloseEvent(std::intptr_t& event) {
  if (event != -1) ::CloseHandle(reinterpret_cast<HANDLE>(event));
  // Back to -1, so a second call closes nothing.
  event = -1;
}
// Winsock must be started once per process before any socket call or lookup.
void StartSockets() {
  // Initialising a local static runs once even when lookup threads and a connecting thread arrive
  // together; later callers wait for it to finish.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  static_cast<void>(started);
}
#else
using Native = int;
// A peer that has gone must show as an error here, not as a signal that ends the program.
constexpr int kSendFlags = MSG_NOSIGNAL;
int LastError() {
  return errno;
}
bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}
bool InProgress(int error) {
  return error == EINPROGRESS;
}
bool Interrupted(int error) {
  return error == EINTR;
}
void CloseNative(Native s) {
  ::close(s);
}
bool MakeNonBlocking(Native s) {
  // The present flags are read first because F_SETFL replaces the whole set.
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
Native OpenNative(int family) {
  // SOCK_CLOEXEC keeps a program started by this process from inheriting the socket and holding
  // the connection open after Reset.
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}
bool ValidNative(Native s) {
  return s >= 0;
}
void StartSockets() {}
// poll watches the descriptor itself.
bool SignalNews(Native /*s*/, std::intptr_t& /*event*/) {
  return true;
}
void CloseEvent(std::intptr_t& /*event*/) {}
#endif

Native AsNative(std::intptr_t handle) {
  return static_cast<Native>(handle);
}

const sockaddr* AsSockaddr(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

LookupResult Lookup(const std::string& host, const std::string& service) {
  StartSockets();
  addrinfo hints{};
  // Accepts IPv4 and IPv6 alike; StartConnect later takes the family from the address itself.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  LookupResult result;
  result.error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (result.error != 0) return result;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
    // Copies the bytes out, since freeaddrinfo releases the whole list below. The resolver's order
    // is kept.
    result.addresses.push_back({{first, first + a->ai_addrlen}});
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

// Owned jointly by the NameLookup and its thread, so whichever finishes last frees it.
struct NameLookup::Shared {
  std::mutex mutex;
  std::optional<LookupResult> result;
};

NameLookup::NameLookup(const std::string& host, const std::string& service)
    : shared_(std::make_shared<Shared>()) {
  // Captures copies of the pointer and both strings, never `this`: the detached thread may outlive
  // the NameLookup and the caller's arguments.
  std::thread([shared = shared_, host, service] {
    // Runs before the mutex is taken, so Poll is not held up for as long as the resolver takes.
    LookupResult result = Lookup(host, service);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
  }).detach();
}

NameLookup::~NameLookup() = default;

std::optional<LookupResult> NameLookup::Poll() const {
  std::lock_guard lock(shared_->mutex);
  // Hands out a copy and leaves the result in place, so asking again gives the same answer.
  return shared_->result;
}

TcpSocket::~TcpSocket() {
  Reset();
}

// Leaves -1 in the source, so its destructor does not close what this object now owns.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), event_(std::exchange(other.event_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, -1);
    event_ = std::exchange(other.event_, -1);
  }
  return *this;
}

bool TcpSocket::Valid() const {
  return handle_ != -1;
}

void TcpSocket::Reset() {
  if (Valid()) CloseNative(AsNative(handle_));
  handle_ = -1;
  // Only once the socket is closed: it signals the event until then.
  CloseEvent(event_);
}

std::intptr_t TcpSocket::WaitHandle() const {
#ifdef _WIN32
  return event_;
#else
  return handle_;
#endif
}

int TcpSocket::PollDescriptor() const {
#ifdef _WIN32
  return -1;
#else
  return static_cast<int>(handle_);
#endif
}

// True means connected or still under way, and PollConnect tells which. `error` counts only on
// false: a connect under way returns true with the in-progress code left in it.
bool TcpSocket::StartConnect(const SocketAddress& address, int& error) {
  Reset();
  StartSockets();
  const Native s = OpenNative(AsSockaddr(address)->sa_family);
  if (!ValidNative(s)) {
    error = LastError();
    return false;
  }
  // Owned from here on, so the failure paths below can close it through Reset.
  handle_ = static_cast<std::intptr_t>(s);
  // A key press goes out at once, not held back to be sent with the next one.
  const int noDelay = 1;
  if (!MakeNonBlocking(s) || !SignalNews(s, event_) ||
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay) != 0) {
    // Read before Reset, whose own system calls may overwrite the last error.
    error = LastError();
    Reset();
    return false;
  }
  if (::connect(s, AsSockaddr(address), static_cast<socklen_t>(address.bytes.size())) == 0) {
    return true;
  }
  error = LastError();
  if (InProgress(error)) return true;
  Reset();
  return false;
}

// Needs a socket from a StartConnect that returned true. The zero timeout makes this a look, not a
// wait; a failure of the look itself also counts as pending.
TcpSocket::Progress TcpSocket::PollConnect(int& error) {
  const Native s = AsNative(handle_);
#ifdef _WIN32
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  // Winsock shows a failed connect in the exception set, not the writable one; without this it
  // would stay pending for good.
  FD_SET(s, &failed);
  timeval now{};
  if (::select(0, nullptr, &writable, &failed, &now) <= 0) return Progress::kPending;
#else
  pollfd entry{s, POLLOUT, 0};
  if (::poll(&entry, 1, 0) <= 0) return Progress::kPending;
#endif
  int socketError = 0;
  socklen_t length = sizeof socketError;
  // Readiness tells that the attempt has ended, not how: SO_ERROR is 0 for success and holds the
  // reason otherwise. Reading it clears it, so it is kept in a local.
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &length) != 0) {
    socketError = LastError();
  }
  if (socketError == 0) return Progress::kConnected;
  error = socketError;
  Reset();
  return Progress::kFailed;
}

// `n` must be above 0 and fit an int: a zero-byte recv may return 0, which is taken for the far
// end's close. An empty result that has not ended means no data yet.
SocketIo TcpSocket::Receive(std::uint8_t* buffer, std::size_t n) {
  for (;;) {
    const auto got =
        ::recv(AsNative(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(n), 0);
    if (got > 0) return {static_cast<std::size_t>(got), false, 0};
    if (got == 0) return {0, true, 0};
    const int error = LastError();
    if (Interrupted(error)) continue;
    if (WouldBlock(error)) return {};
    return {0, true, error};
  }
}

// May take part of the data: with 100 bytes offered and room for 60, count is 60 and the caller
// must offer the other 40 again.
SocketIo TcpSocket::Send(const std::uint8_t* data, std::size_t n) {
  for (;;) {
    const auto sent = ::send(AsNative(handle_), reinterpret_cast<const char*>(data),
                             static_cast<int>(n), kSendFlags);
    if (sent >= 0) return {static_cast<std::size_t>(sent), false, 0};
    const int error = LastError();
    if (Interrupted(error)) continue;
    // On Windows this refusal is also what arms the next FD_WRITE signal, so a caller can sleep on
    // the event after it.
    if (WouldBlock(error)) return {};
    return {0, true, error};
  }
}

bool IsConnectionRefused(int error) {
#ifdef _WIN32
  return error == WSAECONNREFUSED;
#else
  return error == ECONNREFUSED;
#endif
}

}  // namespace marlin
