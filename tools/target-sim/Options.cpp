/*
 * Turns the command line into an Options value or one line of error text. ParseOptions walks the
 * arguments once, stops at the first bad one and lets a repeated option overwrite the earlier
 * value. Numeric values pass through Number, which checks their range, and FaultOption picks the
 * field that a fault switch fills. The two path methods derive their results from the finished
 * options on each call.
 */
#include "tools/target-sim/Options.h"

#include <charconv>
#include <optional>

#include "tools/target-sim/Pacer.h"

namespace marlin::sim {
namespace {

// COM numbers the terminal can select, and rates a pty can pretend to run at.
constexpr std::int64_t kMaxPort = 255;
constexpr std::int64_t kMinBaud = 50;
constexpr std::int64_t kMaxBaud = 4'000'000;
constexpr std::int64_t kMaxBlock = 8192;
constexpr std::int64_t kMaxDelayMs = 60'000;

// The whole text must be a number: "12x", "+5" and "" all fail, as does a value too large for 64
// bits. A minus sign parses, but the callers' lower bounds reject the result.
std::optional<std::int64_t> Number(const std::string& text, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The pointer leads into the caller's `faults`, so a value stored through it lands in the options
// being built.
std::int64_t* FaultOption(ReceiverFaults& faults, const std::string& arg) {
  if (arg == "--reject-block") return &faults.rejectBlock;
  if (arg == "--silent-after") return &faults.silentAfter;
  if (arg == "--stall-after") return &faults.stallAfter;
  if (arg == "--store-delay") return &faults.storeDelayMs;
  if (arg == "--answer-twice") return &faults.answerTwiceMs;
  return nullptr;
}

}  // namespace

std::filesystem::path Options::LinkPath() const {
  return dataDir / "ports" / ("com" + std::to_string(port));
}

std::filesystem::path Options::StorePath() const {
  return storeDir.empty() ? dataDir / "received" : storeDir;
}

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    // An option that needs a value but comes last matches no branch here and ends in the final
    // else.
    if (arg == "--dir" && hasValue) {
      options.dataDir = args[++i];
    } else if (arg == "--store" && hasValue) {
      options.storeDir = args[++i];
    } else if (arg == "--port" && hasValue) {
      const auto port = Number(args[++i], 1, kMaxPort);
      if (!port) return "--port takes a number from 1 to " + std::to_string(kMaxPort);
      options.port = static_cast<std::int32_t>(*port);
    } else if (std::int64_t* fault = FaultOption(options.faults, arg); fault && hasValue) {
      // Delays are in milliseconds and the other faults are block numbers, so their limits differ:
      // 9000 is accepted for --store-delay but refused for --stall-after.
      const bool delay = arg == "--store-delay" || arg == "--answer-twice";
      const std::int64_t high = delay ? kMaxDelayMs : kMaxBlock;
      const auto value = Number(args[++i], 1, high);
      if (!value) return arg + " takes a number from 1 to " + std::to_string(high);
      *fault = *value;
    } else if (arg == "--disk-full") {
      options.faults.diskFull = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--pace") {
      options.paceBaud = kDefaultPaceBaud;
      // The rate is optional, so the next argument is taken only if it is all digits. In "--pace
      // --port 2" the default rate stays and --port is parsed next, while "--pace 10" is a range
      // error.
      if (hasValue && IsNumber(args[i + 1])) {
        const auto baud = Number(args[++i], kMinBaud, kMaxBaud);
        if (!baud) {
          return "--pace takes a baud rate from " + std::to_string(kMinBaud) + " to " +
                 std::to_string(kMaxBaud);
        }
        options.paceBaud = *baud;
      }
    } else {
      return "unknown or incomplete option " + arg;
    }
  }
  return options;
}

}  // namespace marlin::sim
