/*
 * Starts a child process with this process's environment and with the file actions the caller
 * adds.
 */
#include "tests/support/Spawn.h"

#include <system_error>

extern char** environ;

namespace marlin::test {
namespace {

// Ties the file actions to a scope, so they are destroyed when prepare or a failed spawn throws,
// too.
struct SpawnActions {
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t actions{};
};

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv,
            const std::function<void(posix_spawn_file_actions_t&)>& prepare, bool searchPath) {
  std::vector<char*> args;
  // The pointers lead into argv's strings, which must stay unchanged until the spawn returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  SpawnActions spawn;
  prepare(spawn.actions);
  pid_t pid = 0;
  const int error =
      searchPath ? ::posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ)
                 : ::posix_spawn(&pid, args[0], &spawn.actions, nullptr, args.data(), environ);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn");
  return pid;
}

}  // namespace marlin::test
