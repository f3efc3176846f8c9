#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/Ser2Net.h"

namespace marlin::test {

// What a server sends on a connection: `before` once, then `unit` again and again until
// `floodBytes` of it are out or the client goes away.
struct Stream {
  std::string before;
  std::string unit;
  std::size_t floodBytes = 0;
};

// A TCP server on 127.0.0.1 that takes one connection, sends it a stream as fast as the
// connection takes it, and never reads; then it closes its side. For tests and benchmarks
// of peers that send more than Marlin takes.
class FloodServer {
 public:
  explicit FloodServer(Stream stream);
  ~FloodServer();
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  std::uint16_t Port() const { return listener_.Port(); }
  // Bytes of the stream sent so far.
  std::size_t Sent() const { return sent_; }

 private:
  void Serve();
  bool SendAll(const std::string& bytes);

  LoopbackListener listener_;
  Stream stream_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connection_{-1};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace marlin::test
