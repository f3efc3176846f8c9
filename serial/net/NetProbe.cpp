/*
 * Finds the network ports that accept a TCP connection within one shared time limit.
 * AnsweringNetPorts makes a Probe for each entry that holds a network address and steps them in
 * turn on the calling thread, pausing between rounds. A probe polls its name lookup first, then
 * its connection attempts. No data is exchanged, so an answer shows that something listens there,
 * not that a line can be used.
 */
#include "serial/net/NetProbe.h"

#include <memory>
#include <optional>
#include <thread>

#include "serial/net/NetAddress.h"
#include "serial/net/TcpSocket.h"

namespace marlin {

namespace {

constexpr auto kPollPause = std::chrono::milliseconds(10);

// One address on its way to an answer: looking its name up, then connecting to each of the
// addresses the name stands for.
class Probe {
 public:
  Probe(std::int32_t port, const NetPortAddress& address)
      : port_(port), lookup_(std::make_unique<NameLookup>(address.host, address.service)) {}

  std::int32_t Port() const { return port_; }
  bool Done() const { return answered_ || failed_; }
  bool Answered() const { return answered_; }

  void Step() {
    // Finished probes are still stepped while slower ones go on, so a step must leave them alone.
    if (Done()) return;
    if (lookup_) {
      const std::optional<LookupResult> result = lookup_->Poll();
      if (!result) return;
      // From here on the empty lookup_ marks the connecting phase. If the lookup gave no
      // addresses, ConnectNext fails the probe at once.
      lookup_.reset();
      addresses_ = result->addresses;
      ConnectNext();
      return;
    }
    int error = 0;
    switch (socket_.PollConnect(error)) {
      case TcpSocket::Progress::kPending:
        return;
      case TcpSocket::Progress::kConnected:
        answered_ = true;
        socket_.Reset();
        return;
      case TcpSocket::Progress::kFailed:
        // One failed address does not settle it: with three addresses the probe fails only after
        // the third.
        ConnectNext();
        return;
    }
  }

 private:
  void ConnectNext() {
    while (next_ < addresses_.size()) {
      int error = 0;
      // next_ moves on even when the start fails, so the loop ends and no address is tried twice.
      if (socket_.StartConnect(addresses_[next_++], error)) return;
    }
    failed_ = true;
  }

  std::int32_t port_;
  std::unique_ptr<NameLookup> lookup_;
  std::vector<SocketAddress> addresses_;
  std::size_t next_ = 0;
  TcpSocket socket_;
  bool answered_ = false;
  bool failed_ = false;
};

}  // namespace

std::vector<std::int32_t> AnsweringNetPorts(const std::vector<PortEntry>& entries,
                                            std::chrono::milliseconds within) {
  std::vector<Probe> probes;
  for (const auto& [port, dir] : entries) {
    if (const std::optional<NetPortAddress> address = NetPortOf(port, dir)) {
      probes.emplace_back(port, *address);
    }
  }
  // One deadline for all: ten silent ports cost one waiting time, not ten.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    bool done = true;
    for (Probe& probe : probes) {
      probe.Step();
      done = done && probe.Done();
    }
    // Tested after a full round, so each probe gets at least one step even with no time allowed.
    // Without probes the loop ends at once.
    if (done || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollPause);
  }
  std::vector<std::int32_t> answering;
  for (const Probe& probe : probes) {
    // A probe still pending at the deadline counts as silent. The numbers keep the order of the
    // entries.
    if (probe.Answered()) answering.push_back(probe.Port());
  }
  return answering;
}

}  // namespace marlin
