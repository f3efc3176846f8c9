#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace marlin::test {

// A program run for a test; killed and reaped when the object goes.
class ChildProcess {
 public:
  // Runs `argv` (argv[0] a path). With `input`, its standard input is that file opened for
  // reading and writing: a program that holds a device open and nothing more.
  // Throws std::system_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::filesystem::path& input = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Kills it and waits for its end: afterwards its PID names no process.
  void End();

 private:
  pid_t pid_ = -1;
};

// A process ID that was in use a moment ago and is no longer.
pid_t EndedPid();

}  // namespace marlin::test
