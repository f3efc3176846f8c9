#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <string_view>

#include "serial/ComPort.h"
#include "serial/OutputQueue.h"

namespace marlin {

// The window's output queue: every byte for the port goes through Enqueue and is written
// as the line takes it, woken by the port's descriptor turning writable (a timer stands in
// where the platform has no such descriptor). The window never waits for the line.
class PortWriter : public QObject {
  Q_OBJECT

 public:
  explicit PortWriter(TComPort& port, QObject* parent = nullptr);

  // Appends all of bytes, or drops them and returns false when there is no room or the line
  // is blocked (see Stalled).
  bool Enqueue(std::string_view bytes);
  std::size_t Backlog() const { return queue_.Backlog(); }
  // The line has taken nothing for OutputQueue::kStallTime while bytes wait.
  bool Stalled() const { return queue_.Stalled(); }
  // Drops what waits, for a port that is being closed or changed.
  void Clear();
  // Writes what the line takes now.
  void Flush();

 signals:
  // The line has stopped taking bytes; emitted once per stall.
  void stalled();

 private:
  // The notifier may be replaced from inside its own signal, so it goes later; as a child it
  // goes with the writer at the latest.
  struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
  };

  void WatchLine(bool lineTakes);
  void CheckStall();

  TComPort& port_;
  OutputQueue queue_;
  std::unique_ptr<QSocketNotifier, DeleteLater> notifier_;
  QTimer retry_;
  bool stallReported_ = false;
};

}  // namespace marlin
