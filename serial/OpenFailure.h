#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace marlin {

// Why a port did not open, as far as the system lets us tell.
struct OpenFailure {
  enum class Kind {
    kNone,              // the port opened, or nothing is known
    kNoDevice,          // the number names no device, or its device file is missing
    kInUse,             // another program has the line
    kNoPermission,      // this user may not open the device
    kSettingsRejected,  // opened, but the driver refused the line settings
    kOther,             // any other error of the system, in `error`
    // A network port, named in `device` by its address:
    kRefused,         // nothing listens at that address
    kHostNotFound,    // the host's name did not resolve
    kNoAnswer,        // no connection or no negotiation within the time allowed
    kNoLineControl,   // the server does not let us set the line (no binary, no com-port control)
    kClosedByServer,  // the server closed the connection before the line was set
    // A network port whose server was given up on, while connecting or once open:
    kTooManyCommands,  // it sent telnet commands without end and no data
    kAnswersNotTaken,  // it let our answers pile up unread
  };

  Kind kind = Kind::kNone;
  std::filesystem::path device;     // the device file, when the number names one; a network
                                    // port's address
  std::optional<std::int64_t> pid;  // kInUse: the other program, when it could be found
  std::string program;              // kInUse: that program's name, when known
  std::filesystem::path lockFile;   // kInUse: a lock file that holds no PID we can read
  std::string group;                // kNoPermission: the group that owns the device
  int error = 0;                    // kOther: the system's error number
};

// The reason as the user reads it (German, like the rest of the window); empty for kNone.
std::string DescribeOpenFailure(const OpenFailure& failure);

// Whether the failure shows a device that is there but refused: it belongs in the port list.
bool IsPresentButRefused(const OpenFailure& failure);

}  // namespace marlin
