#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace marlin::test {

namespace {

struct SpawnActions {
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t actions{};
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& input) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  SpawnActions spawn;
  if (!input.empty()) {
    ::posix_spawn_file_actions_addopen(&spawn.actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
  }
  const int error = ::posix_spawn(&pid_, args[0], &spawn.actions, nullptr, args.data(), environ);
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
}

ChildProcess::~ChildProcess() {
  End();
}

void ChildProcess::End() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

pid_t EndedPid() {
  ChildProcess child({"/bin/true"});
  const pid_t pid = child.Pid();
  child.End();
  return pid;
}

}  // namespace marlin::test
