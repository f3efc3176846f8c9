#include "tests/support/FloodServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace marlin::test {

namespace {

constexpr int kPollMs = 20;

}  // namespace

FloodServer::FloodServer(Stream stream)
    : stream_(std::move(stream)), thread_([this] { Serve(); }) {}

FloodServer::~FloodServer() {
  stop_ = true;
  // Wakes a send that waits for room a client that stopped reading never makes.
  if (const int fd = connection_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
}

void FloodServer::Serve() {
  int fd = -1;
  while (!stop_ && fd < 0) {
    ::poll(nullptr, 0, kPollMs);
    fd = listener_.Accept();
  }
  if (fd < 0) return;
  connection_ = fd;
  if (SendAll(stream_.before)) {
    for (std::size_t flooded = 0; !stop_ && flooded < stream_.floodBytes;
         flooded += stream_.unit.size()) {
      if (!SendAll(stream_.unit)) break;
    }
  }
  // Closing shows the client the end of the stream.
  ::shutdown(fd, SHUT_WR);
  while (!stop_) ::poll(nullptr, 0, kPollMs);
  ::close(fd);
}

bool FloodServer::SendAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
    sent_ += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace marlin::test
