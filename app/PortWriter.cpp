#include "app/PortWriter.h"

#include <chrono>

namespace marlin {

namespace {

// How often a waiting queue looks at the line without being woken: it notices a stall, and
// it writes on a platform without a descriptor to watch.
constexpr std::chrono::milliseconds kRetryInterval{100};

}  // namespace

PortWriter::PortWriter(TComPort& port, QObject* parent)
    : QObject(parent),
      port_(port),
      queue_([&port](std::span<const std::uint8_t> bytes) { return port.WriteAvailable(bytes); }) {
  retry_.setInterval(kRetryInterval);
  connect(&retry_, &QTimer::timeout, this, &PortWriter::Flush);
}

bool PortWriter::Enqueue(std::string_view bytes) {
  if (!queue_.Enqueue(bytes)) {
    CheckStall();
    return false;
  }
  Flush();
  return true;
}

void PortWriter::Clear() {
  queue_.Clear();
  WatchLine(false);
}

void PortWriter::Flush() {
  const std::size_t before = queue_.Backlog();
  queue_.Flush();
  const bool progressed = queue_.Backlog() < before;
  if (progressed) stallReported_ = false;
  WatchLine(progressed);
  CheckStall();
}

// Watches the port's current descriptor while bytes wait; the port may have been reopened
// on another descriptor since the last write. A line that polls writable but takes nothing
// (a failing descriptor does) would wake us without end, so after a write that took nothing
// only the retry timer looks again.
void PortWriter::WatchLine(bool lineTakes) {
  const int fd = port_.WriteWaitDescriptor();
  if (queue_.Backlog() == 0 || fd < 0) notifier_.reset();
  if (queue_.Backlog() == 0) {
    retry_.stop();
    return;
  }
  if (!retry_.isActive()) retry_.start();
  if (fd < 0) return;
  if (!notifier_ || notifier_->socket() != fd) {
    notifier_.reset(new QSocketNotifier(fd, QSocketNotifier::Write, this));
    connect(notifier_.get(), &QSocketNotifier::activated, this, &PortWriter::Flush);
  } else {
    notifier_->setEnabled(lineTakes);
  }
}

void PortWriter::CheckStall() {
  if (!queue_.Stalled() || stallReported_) return;
  stallReported_ = true;
  emit stalled();
}

}  // namespace marlin
