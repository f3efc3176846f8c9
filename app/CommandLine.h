#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace marlin {

// `--help` and `--version`, answered before Qt starts so that they need no display. The
// exit status when one of them was given and answered on out; nullopt to start the window.
std::optional<int> AnswerInfoOptions(const std::vector<std::string>& args, std::ostream& out);

// The arguments Qt left after taking its own (-platform, -display ...): Marlin takes none.
// The exit status of a usage error, told on err, when there are any.
std::optional<int> RefuseArguments(const std::vector<std::string>& args, std::ostream& err);

}  // namespace marlin
