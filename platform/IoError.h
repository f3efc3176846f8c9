#pragma once

#include <stdexcept>
#include <string>

namespace marlin {

// A failed file operation on the settings file, the receive log or an uploaded file. Its
// text is German, UTF-8, and reads whole in a message box or the status line; the window's
// handlers catch it at their boundary and show it there, and the program goes on.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace marlin
