#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/PortWriter.h"
#include "serial/ComPort.h"
#include "transfer/Upload.h"

namespace marlin {

// What an upload needs of the window: the output queue as its line, the port's rate, the
// clock, the status line and a question to the user.
class UploadLink final : public UploadSink {
 public:
  struct Parts {
    PortWriter& writer;
    TComPort& port;
    QLineEdit& status;
    QWidget& window;
    std::function<void()> focusSink;
    // Asks a yes/no question; a message box when empty.
    std::function<bool(const QString&)> confirm;
  };

  explicit UploadLink(Parts parts) : parts_(std::move(parts)) {}

  bool SendBytes(std::string_view bytes) override;
  bool LineBusy() override { return parts_.writer.Backlog() > 0; }
  std::int32_t LineBaud() override { return parts_.port.Baud(); }
  Clock::time_point Now() override { return Clock::now(); }
  void SetStatus(std::string_view text) override;
  void RepaintNow() override { parts_.window.repaint(); }
  void FocusSink() override { parts_.focusSink(); }
  void Pause(std::chrono::milliseconds duration) override;
  bool AskToAbort() override;

 private:
  Parts parts_;
};

}  // namespace marlin
