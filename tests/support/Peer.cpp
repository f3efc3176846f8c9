#include "tests/support/Peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace marlin::test {
namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(10);

struct SpawnActions {
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t actions{};
};

}  // namespace

LinePeer::LinePeer(const std::vector<std::string>& argv, const std::filesystem::path& device,
                   const std::filesystem::path& workDir) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  SpawnActions spawn;
  ::posix_spawn_file_actions_addopen(&spawn.actions, 0, device.c_str(), O_RDWR | O_NOCTTY, 0);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, 0, 1);
  ::posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addchdir_np(&spawn.actions, workDir.c_str());
  const int error = ::posix_spawnp(&pid_, args[0], &spawn.actions, nullptr, args.data(), environ);
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
}

LinePeer::~LinePeer() {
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
