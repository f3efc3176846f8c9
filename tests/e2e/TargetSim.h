#pragma once

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace marlin::test {

// The simulated target as a child process, linked as <dataDir>/ports/com<port>. It is
// stopped with SIGTERM, which also removes its link.
class TargetSim {
 public:
  static constexpr int kStartTimeoutMs = 10000;
  static constexpr int kStopTimeoutMs = 10000;

  // extra: further options, such as the receiver's faults.
  explicit TargetSim(const std::filesystem::path& dataDir, int port = 1,
                     const QStringList& extra = {})
      : dataDir_(dataDir) {
    process_.setProgram(QStringLiteral(MARLIN_TARGET_SIM_PATH));
    process_.setArguments(QStringList{"--dir", QString::fromStdString(dataDir.string()), "--port",
                                      QString::number(port)} +
                          extra);
    process_.start();
    if (!process_.waitForStarted(kStartTimeoutMs)) Fail("did not start");
    // "ready <device> <link>" once the link is in place.
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(kStartTimeoutMs)) Fail("did not report ready");
    }
    const QStringList words = QString::fromLocal8Bit(process_.readLine()).split(' ');
    if (words.size() != 3 || words[0] != "ready") Fail("reported no link");
    device_ = words[1].toStdString();
  }

  ~TargetSim() {
    process_.terminate();
    if (!process_.waitForFinished(kStopTimeoutMs)) {
      process_.kill();
      process_.waitForFinished(kStopTimeoutMs);
    }
  }

  TargetSim(const TargetSim&) = delete;
  TargetSim& operator=(const TargetSim&) = delete;

  // The pseudo-terminal's device end, which the link names.
  const std::filesystem::path& Device() const { return device_; }
  // Where the receiver stores what it got.
  std::filesystem::path StoreDir() const { return dataDir_ / "received"; }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("marlin-target-sim ") + what + ": " +
                             process_.readAllStandardError().toStdString());
  }

  std::filesystem::path dataDir_;
  std::filesystem::path device_;
  QProcess process_;
};

}  // namespace marlin::test
