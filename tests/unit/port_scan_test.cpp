// The scan of the ports runs on its own thread, and looks up other programs' hold on the
// lines once per scan.

#include "serial/PortScan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "serial/posix/LineHolders.h"
#include "tests/support/Pty.h"
#include "tests/support/TempDir.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

// Opens COM 2 and 5 only; COM 2 only once the test opens the gate.
class GatedLines final : public SerialDevice {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool waiting = false;
  };

  explicit GatedLines(Gate& gate) : gate_(gate) {}
  bool Open(std::int32_t port, const fs::path&) override {
    if (port == 2) {
      std::unique_lock lock(gate_.mutex);
      gate_.waiting = true;
      gate_.changed.wait(lock, [this] { return gate_.open; });
    }
    open_ = port == 2 || port == 5;
    return open_;
  }
  OpenFailure LastOpenFailure() const override {
    OpenFailure failure;
    failure.kind = OpenFailure::Kind::kNoDevice;
    return failure;
  }
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  bool GetState(LineSettings&) override { return true; }
  bool SetState(const LineSettings&) override { return true; }
  std::int32_t QueuedInput() override { return 0; }
  std::int32_t Read(std::uint8_t*, std::int32_t) override { return 0; }
  WriteStatus WriteByte(std::uint8_t) override { return WriteStatus::kWritten; }

 private:
  Gate& gate_;
  bool open_ = false;
};

TEST(PortScan, RunsBesideTheCallerAndDeliversTheListWhenDone) {
  GatedLines::Gate gate;
  PortScan scan([&gate] { return std::make_unique<GatedLines>(gate); }, {});
  ASSERT_TRUE(scan.Start(1, 9, 9600));
  // The scan now waits at COM 2, and the caller goes on.
  ASSERT_TRUE(WaitUntil([&] {
    const std::lock_guard lock(gate.mutex);
    return gate.waiting;
  }));
  EXPECT_TRUE(scan.Running());
  EXPECT_FALSE(scan.Start(1, 9, 9600));
  EXPECT_EQ(scan.TakeResult(), std::nullopt);
  {
    const std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  std::optional<std::vector<ScannedPort>> result;
  ASSERT_TRUE(WaitUntil([&] { return (result = scan.TakeResult()).has_value(); }));
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].number, 2);
  EXPECT_EQ((*result)[1].number, 5);
  EXPECT_TRUE((*result)[1].opened);
  EXPECT_EQ(scan.TakeResult(), std::nullopt);
}

// A /proc of two processes holding two devices, looked at once: the index answers for both
// after the directory is gone.
TEST(LineHolderIndex, OneLookAnswersForEveryDevice) {
  test::TempDir proc;
  const auto process = [&](const char* pid, const char* name, const fs::path& device) {
    fs::create_directories(proc.Path() / pid / "fd");
    fs::create_symlink(device, proc.Path() / pid / "fd" / "3");
    std::ofstream(proc.Path() / pid / "comm") << name << '\n';
  };
  process("101", "minicom", "/dev/ttyUSB0");
  process("202", "picocom", "/dev/ttyS4");
  process(std::to_string(::getpid()).c_str(), "self", "/dev/ttyS5");
  const LineHolderIndex index = LineHolderIndex::Take(proc.Path());
  const std::optional<LineHolder> usb = index.Find("/dev/ttyUSB0");
  ASSERT_TRUE(usb.has_value());
  EXPECT_EQ(usb->pid, 101);
  EXPECT_EQ(usb->program, "minicom");
  fs::remove_all(proc.Path() / "202" / "fd");
  const std::optional<LineHolder> s4 = index.Find("/dev/ttyS4");
  ASSERT_TRUE(s4.has_value());
  EXPECT_EQ(s4->pid, 202);
  EXPECT_EQ(index.Find("/dev/ttyS5"), std::nullopt);  // this process is never a holder
  EXPECT_EQ(index.Find("/dev/ttyS6"), std::nullopt);
}

}  // namespace
}  // namespace marlin
