#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace marlin {

// A COM number and the ports/ folder whose entry for it counts.
using PortEntry = std::pair<std::int32_t, std::filesystem::path>;

// Which of these entries name network ports that answer: a server takes a TCP connection at
// the address. Every address is tried at the same time, and the call waits until each has
// answered or failed, at most `within`; it blocks, so it belongs off the window's thread.
// The far device's settings are left alone: no telnet word is sent.
std::vector<std::int32_t> AnsweringNetPorts(const std::vector<PortEntry>& entries,
                                            std::chrono::milliseconds within);

}  // namespace marlin
