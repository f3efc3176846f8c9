#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <memory>

namespace marlin {

// Closes the window on SIGTERM and SIGINT as if the user had closed it, so the settings are
// written and the log is closed. The handler only writes a byte to a socket pair; the event
// loop reads it and closes the window on the main thread.
class SignalCloser : public QObject {
  Q_OBJECT

 public:
  explicit SignalCloser(QWidget& window);
  ~SignalCloser() override;
  SignalCloser(const SignalCloser&) = delete;
  SignalCloser& operator=(const SignalCloser&) = delete;

 private:
  class Fd {
   public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

   private:
    int fd_ = -1;
  };

  SignalCloser(QWidget& window, std::array<int, 2> socketPair);
  void SignalArrived();

  QWidget& window_;
  Fd readEnd_;
  Fd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace marlin
