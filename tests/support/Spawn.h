#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace marlin::test {

// Starts argv (argv[0] a path, or with searchPath a name looked up in PATH) with the file
// actions that prepare adds (its standard descriptors, its folder). Throws std::system_error.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::function<void(posix_spawn_file_actions_t&)>& prepare, bool searchPath);

}  // namespace marlin::test
