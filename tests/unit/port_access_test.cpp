/*
 * Checks who may open a serial line and what the user is told when the open is refused. The
 * fixture links a pseudo-terminal as COM 4 in a temporary ports folder and points the port at a
 * lock folder of its own. Tests then plant a lock file, a process holding the device, a dangling
 * link or a forbidding mode, call Open, and compare the failure's kind, PID and German text. They
 * also check the lock file afterwards, since a refused open must leave another owner's file as it
 * was.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "serial/ComPort.h"
#include "serial/OpenFailure.h"
#include "serial/posix/LineLock.h"
#include "serial/posix/PosixSerialDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Pty.h"

namespace marlin {
namespace {

using test::ChildProcess;
using test::PseudoTerminal;
using test::TempDataDir;
using Kind = OpenFailure::Kind;

constexpr std::int32_t kComPort = 4;

using test::ReadText;
using test::WriteText;

// PID 4711 becomes six spaces, "4711" and a newline, 11 bytes in all. A 32-bit PID has at most ten
// digits, so the subtraction cannot wrap.
std::string TenDigitPid(pid_t pid) {
  std::string digits = std::to_string(pid);
  return std::string(10 - digits.size(), ' ') + digits + "\n";
}

// The length is passed explicitly because small PIDs contain zero bytes, which would end a C
// string early.
std::string BinaryPid(pid_t pid) {
  const auto value = static_cast<std::int32_t>(pid);
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Below /dev the rest of the path counts, with slashes turned into underscores; elsewhere just the
// last component does.
TEST(LineLock, FileNamesAndPids) {
  EXPECT_EQ(LineLock::FileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LineLock::FileName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(LineLock::FileName("/tmp/line"), "LCK..line");
  // Text and binary can both be four bytes long: "4711" must be read as digits, not as a machine
  // integer. Zero and negative numbers are refused in either form, as they name no single process.
  const struct {
    std::string text;
    std::optional<pid_t> pid;
  } cases[] = {
      {"      4711\n", 4711},
      {"4711", 4711},
      {"  0\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"tty\n", std::nullopt},
      {"", std::nullopt},
      {"hello world\n", std::nullopt},
      // The binary form: the PID as a 4-byte integer of the machine.
      {BinaryPid(4711), 4711},
      {BinaryPid(1), 1},
      {BinaryPid(0), std::nullopt},
      {BinaryPid(-4711), std::nullopt},
      {"abcd", std::nullopt},  // as a number, far above any PID the kernel hands out
      {BinaryPid(4711) + "\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLockPid(c.text), c.pid) << c.text;
}

class PortAccess : public ::testing::Test {
 protected:
  PortAccess() {
    // The body runs after `port` is constructed, so the device is handed a lock folder that does
    // not exist yet; it has to be there by the time of Open.
    data.LinkPort(kComPort, line.DevicePath());
    std::filesystem::create_directory(LockDir());
    port.SetPort(kComPort);
  }

  std::filesystem::path LockDir() const { return data.Path() / "lock"; }
  // Named after the device behind the link, not after the link com4, so programs that use the
  // device path directly meet the same file.
  std::filesystem::path LockFile() const {
    return LockDir() / LineLock::FileName(line.DevicePath());
  }

  PseudoTerminal line;
  TempDataDir data;
  // Reads its folders from `data`, so it must be declared after it. It is also destroyed first,
  // while the folder and the line still exist.
  TComPort port{MakePlatformSerialDevice(LockDir()), data.PortsDir()};
};

TEST_F(PortAccess, AnOpenPortHasALockFileWithItsPidUntilItCloses) {
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(ReadText(LockFile()), TenDigitPid(::getpid()));
  EXPECT_EQ(port.LastOpenFailure().kind, Kind::kNone);
  port.Close();
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

TEST_F(PortAccess, LockFilesOfOthers) {
  // Sleeps far longer than the test runs, so its PID stays alive through the whole table.
  ChildProcess owner({"/bin/sleep", "600"});
  const pid_t ended = test::EndedPid();
  const std::string ownerText =
      "Belegt von einem anderen Programm: sleep (PID " + std::to_string(owner.Pid()) + ")";
  const std::string unreadable = "Sperrdatei " + LockFile().string() + " unlesbar";
  // The rule behind the rows: a live foreign PID blocks and is named, a dead PID or our own is
  // replaced, and content without a PID blocks with `pid` left empty.
  const struct {
    const char* name;
    std::string text;
    bool opens;
    std::optional<std::int64_t> pid;
    std::string reason;
  } cases[] = {
      {"live owner", TenDigitPid(owner.Pid()), false, owner.Pid(), ownerText},
      {"live owner, other padding", std::to_string(owner.Pid()) + "\n", false, owner.Pid(),
       ownerText},
      {"live owner, binary", BinaryPid(owner.Pid()), false, owner.Pid(), ownerText},
      {"stale", TenDigitPid(ended), true, std::nullopt, ""},
      {"stale, binary", BinaryPid(ended), true, std::nullopt, ""},
      // Left by the shell that started us with exec, or by an earlier open of ours.
      {"our own", TenDigitPid(::getpid()), true, std::nullopt, ""},
      {"our own, binary", BinaryPid(::getpid()), true, std::nullopt, ""},
      // Whoever wrote these may be about to write its PID, or may run: not ours to remove.
      {"no pid", "hello world\n", false, std::nullopt, unreadable},
      {"empty", "", false, std::nullopt, unreadable},
      {"binary zero", BinaryPid(0), false, std::nullopt, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also overwrites the file that a refused case before it left in place.
    WriteText(LockFile(), c.text);
    EXPECT_EQ(port.Open(), c.opens);
    EXPECT_EQ(port.Opened(), c.opens);
    if (c.opens) {
      EXPECT_EQ(ReadText(LockFile()), TenDigitPid(::getpid())) << "ours replaces it";
      // The next case reuses this port and plants its own lock file, so the line must be free
      // again.
      port.Close();
      EXPECT_FALSE(std::filesystem::exists(LockFile()));
    } else {
      const OpenFailure failure = port.LastOpenFailure();
      EXPECT_EQ(failure.kind, Kind::kInUse);
      EXPECT_EQ(failure.pid, c.pid);
      EXPECT_EQ(DescribeOpenFailure(failure), c.reason);
      EXPECT_EQ(ReadText(LockFile()), c.text) << "someone else's lock file stays";
    }
  }
}

// Two ports of this process on one line: the second does not take the first one's lock
// file for its own, and does not remove it when it gives up.
TEST_F(PortAccess, OurOwnLockFileIsNotTakenTwice) {
  ASSERT_TRUE(port.Open());
  TComPort second(MakePlatformSerialDevice(LockDir()), data.PortsDir());
  second.SetPort(kComPort);
  // The file holds our own PID, which by itself would count as a leftover and be replaced. The
  // refusal has to come from the line being in use.
  EXPECT_FALSE(second.Open());
  EXPECT_EQ(second.LastOpenFailure().kind, Kind::kInUse);
  EXPECT_EQ(ReadText(LockFile()), TenDigitPid(::getpid()));
  port.Close();
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

TEST_F(PortAccess, WithoutALockDirectoryThePortStillOpens) {
  // The folder is missing when Open runs, and that alone must not make it fail.
  TComPort elsewhere(MakePlatformSerialDevice(data.Path() / "no-such-dir"), data.PortsDir());
  elsewhere.SetPort(kComPort);
  EXPECT_TRUE(elsewhere.Open());
}

// A program that opened the line before us with neither flock nor exclusive mode (nor a lock
// file) is still seen, and named.
TEST_F(PortAccess, AProgramThatJustHoldsTheDeviceOpenKeepsIt) {
  // The device becomes the child's standard input, which is why descriptor 0 is looked at below.
  ChildProcess holder({"/bin/sleep", "600"}, line.DevicePath());
  // The child may not have the device open yet when the constructor returns, and port.Open() could
  // then win. The existence check comes first because read_symlink throws on a missing entry.
  ASSERT_TRUE(test::WaitUntil([&] {
    return std::filesystem::exists("/proc/" + std::to_string(holder.Pid()) + "/fd/0") &&
           std::filesystem::read_symlink("/proc/" + std::to_string(holder.Pid()) + "/fd/0") ==
               line.DevicePath();
  }));
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.Opened());
  const OpenFailure failure = port.LastOpenFailure();
  EXPECT_EQ(failure.kind, Kind::kInUse);
  EXPECT_EQ(failure.pid, holder.Pid());
  EXPECT_EQ(failure.program, "sleep");
  EXPECT_EQ(DescribeOpenFailure(failure),
            "Belegt von einem anderen Programm: sleep (PID " + std::to_string(holder.Pid()) + ")");
  EXPECT_FALSE(std::filesystem::exists(LockFile()));

  // Once the holder is gone, the same port object can try again and succeed.
  holder.End();
  EXPECT_TRUE(port.Open());
}

TEST_F(PortAccess, MissingDevicesAreNamed) {
  // Points COM 4 at a path that does not exist, in place of the fixture's line.
  data.LinkPort(kComPort, data.Path() / "unplugged");
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.LastOpenFailure().kind, Kind::kNoDevice);
  // The message names the link com4, not the missing target behind it.
  EXPECT_EQ(DescribeOpenFailure(port.LastOpenFailure()),
            "Gerät " + (data.PortsDir() / "com4").string() + " nicht vorhanden");
  port.SetPort(0);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(DescribeOpenFailure(port.LastOpenFailure()), "Kein Gerät unter dieser Nummer");
}

// Gives the number as text when the group has no name, and an empty string when stat fails.
std::string GroupOf(const std::filesystem::path& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return {};
  const group* entry = ::getgrgid(info.st_gid);
  return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

// A device this user may not open names its group. Run as root, the open is made by a helper
// process that has become the unprivileged user "nobody"; otherwise the device's own mode
// shuts its owner out.
TEST_F(PortAccess, ADeviceTheUserMayNotOpenNamesItsGroup) {
  const passwd* nobody = ::getpwnam("nobody");
  const bool root = ::geteuid() == 0;
  if (root && nobody == nullptr) GTEST_SKIP() << "no unprivileged user to run as";
  // Sets the mode to 0711: "nobody" can pass through to the ports folder but not list this one.
  std::filesystem::permissions(data.Path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  if (!root) {
    // Has an effect for ordinary users only; root passes over mode bits, hence the other way
    // above.
    ASSERT_EQ(::chmod(line.DevicePath().c_str(), 0), 0);
  }

  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path. Returning would run the fixture's destructors and
  // any later tests a second time.
  if (child == 0) {
    ::close(result[0]);
    // The groups go first, since after setuid the process may no longer change them. Supplementary
    // groups kept from root could still grant access to the device.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                 ::setuid(nobody->pw_uid) != 0)) {
      ::_exit(2);
    }
    PosixSerialDevice device(LockDir());
    const bool opened = device.Open(kComPort, data.PortsDir());
    const OpenFailure failure = device.LastOpenFailure();
    // First line: kind and group, compared exactly by the parent. The rest is the message,
    // searched for phrases.
    const std::string report = std::to_string(static_cast<int>(failure.kind)) + " " +
                               failure.group + "\n" + DescribeOpenFailure(failure);
    const bool reported =
        ::write(result[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(opened || !reported ? 1 : 0);
  }
  ::close(result[1]);
  std::string report;
  char buffer[512];
  // Ends when no write end is open, so the parent had to close its own first. Reading comes before
  // waitpid because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(result[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 2 means the change of user failed, 1 that the device opened or the report was not
  // written in full.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "opened, or could not become nobody or report";

  const std::string group = GroupOf(line.DevicePath());
  EXPECT_EQ(report.substr(0, report.find('\n')),
            std::to_string(static_cast<int>(Kind::kNoPermission)) + " " + group);
  EXPECT_NE(report.find("Gruppe " + group), std::string::npos) << report;
  EXPECT_NE(report.find("neu anmelden"), std::string::npos) << report;
}

}  // namespace
}  // namespace marlin
