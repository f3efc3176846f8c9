#pragma once

#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"

namespace marlin::sim {

// A pseudo-terminal whose master end is the simulated target. The simulator keeps a slave
// descriptor of its own open for its whole life: without it, reading the master fails with
// EIO and polls report a hang-up whenever the terminal has not opened the line yet or has
// just closed it. The line is raw, so the pty neither echoes nor translates CR and LF.
// Throws std::system_error when the pty cannot be made.
class Pty {
 public:
  Pty();

  int Master() const { return master_.Get(); }
  int Slave() const { return slave_.Get(); }
  const std::filesystem::path& SlavePath() const { return slavePath_; }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::filesystem::path slavePath_;
};

// The link DIR/ports/comN -> the pty's slave, through which the terminal finds the line.
// It replaces a link left behind by an earlier simulator (one into /dev/pts/ or a dangling
// one) but never a file or a link to a real device, and removes the link when it goes,
// unless it no longer points to this simulator's line.
class PortLink {
 public:
  // Throws std::system_error or std::filesystem::filesystem_error when the link cannot be
  // made or the path is taken.
  PortLink(std::filesystem::path link, std::filesystem::path target);
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;
  ~PortLink();

  const std::filesystem::path& Path() const { return link_; }

 private:
  std::filesystem::path link_;
  std::filesystem::path target_;
};

}  // namespace marlin::sim
