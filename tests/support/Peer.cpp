/*
 * Starts a program with a serial device as its standard input and output and follows it until its
 * end. Exited polls without blocking and stores the status in status_, which WaitExit, Signal and
 * the destructor consult.
 */
#include "tests/support/Peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "tests/support/Spawn.h"

namespace marlin::test {
namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(10);

}  // namespace

LinePeer::LinePeer(const std::vector<std::string>& argv, const std::filesystem::path& device,
                   const std::filesystem::path& workDir) {
  pid_ = Spawn(
      argv,
      [&](posix_spawn_file_actions_t& actions) {
        ::posix_spawn_file_actions_addopen(&actions, 0, device.c_str(), O_RDWR | O_NOCTTY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
      },
      true);
}

LinePeer::~LinePeer() {
  // A stored status means the child is already reaped, and its PID may by now belong to another
  // process.
  if (status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> LinePeer::Exited() {
  if (status_) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // A normal end gives the exit code itself; death by a signal gives 128 plus its number, so
    // SIGKILL (9) reads as 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_;
}

std::optional<int> LinePeer::WaitExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!Exited() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(kExitPoll);
  }
  return status_;
}

void LinePeer::Signal(int signal) const {
  if (!status_) ::kill(pid_, signal);
}

}  // namespace marlin::test
