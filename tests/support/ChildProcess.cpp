/*
 * Starts a program through Spawn and keeps its PID until End kills and reaps it; the destructor
 * takes the same path, so an earlier End leaves it nothing to do.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "tests/support/Spawn.h"

namespace marlin::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& input) {
  pid_ = Spawn(
      argv,
      [&](posix_spawn_file_actions_t& actions) {
        if (!input.empty()) {
          ::posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
        }
      },
      false);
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
  // A second End returns at its first check, so kill is not sent to a PID the system may have
  // given out again.
  pid_ = -1;
}

pid_t EndedPid() {
  ChildProcess child({"/bin/true"});
  const pid_t pid = child.Pid();
  child.End();
  return pid;
}

}  // namespace marlin::test
