#include "tools/target-sim/Monitor.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <utility>

#include "tools/target-sim/Screens.h"

namespace marlin::sim {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kBackspace = '\x08';
constexpr char kDelete = '\x7f';
// Room for the longest command the terminal sends: "A:HEXIN  " and a 255-byte name.
constexpr std::size_t kMaxCommandLine = 300;
// Longer than any valid line of the receiver, so a cut line still fails its check.
constexpr std::size_t kMaxReceiveLine = 400;

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string Line(std::string_view text) {
  return std::string(text) + std::string(kNewLine);
}

}  // namespace

Monitor::Monitor(std::filesystem::path storeDir, ReceiverFaults faults)
    : storeDir_(std::move(storeDir)), faults_(faults) {}

Monitor::~Monitor() = default;

std::string Monitor::Start() {
  return Banner() + std::string(kPrompt);
}

std::string Monitor::Feed(std::string_view input) {
  std::string out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (storing_ || lineStopped_) break;
    if (transfer_) {
      // The rest of the chunk is the transfer's, and what follows its end is dropped.
      out += TransferOutput(transfer_->Feed(input.substr(i), std::chrono::steady_clock::now()));
      break;
    }
    if (receiver_ || refusal_) {
      ReceiveByte(c, out);
    } else {
      PromptByte(c, out);
    }
  }
  return out;
}

void Monitor::PromptByte(char c, std::string& out) {
  if (c == kCarriageReturn && enterName_) {
    EnterLine(out);
    return;
  }
  if (c == kCarriageReturn) {
    out += kNewLine;
    if (lineTooLong_) {
      out += Line("Line too long");
    } else {
      RunCommand(line_, out);
    }
    line_.clear();
    lineTooLong_ = false;
    if (!receiver_ && !refusal_ && !enterName_ && !transfer_) out += kPrompt;
    return;
  }
  if (c == kBackspace) {
    // The terminal's backspace deletes the character left of the cursor, so the echo keeps
    // the screen and the line in step; at the start of the line it would eat the prompt.
    if (!line_.empty()) {
      line_.pop_back();
      out += kBackspace;
    }
    return;
  }
  if (static_cast<unsigned char>(c) < 0x20 || c == kDelete) return;
  if (line_.size() == kMaxCommandLine) {
    lineTooLong_ = true;
    return;
  }
  line_ += c;
  out += c;
}

void Monitor::ReceiveByte(char c, std::string& out) {
  if (c != kCarriageReturn) {
    if (line_.size() < kMaxReceiveLine) line_ += c;
    return;
  }
  ReceiveLine(out);
  line_.clear();
}

void Monitor::ReceiveLine(std::string& out) {
  if (refusal_) {
    const std::string reason = *std::exchange(refusal_, std::nullopt);
    EndTransfer(Line("ERR: " + reason), out);
    return;
  }
  if (silent_) return;
  const bool isBlock = line_ != kEndLine;
  if (isBlock) ++blocks_;
  if (isBlock && blocks_ == faults_.rejectBlock) {
    receiver_.reset();
    EndTransfer(Line("ERR: Block " + std::to_string(blocks_) + " abgelehnt"), out);
    return;
  }
  const HexReceiver::Reply reply = receiver_->Line(line_);
  if (!reply.finished) {
    out += Line(reply.text);
    if (faults_.answerTwiceMs > 0) repeats_.push_back(Line(reply.text));
    silent_ = blocks_ == faults_.silentAfter;
    lineStopped_ = blocks_ == faults_.stallAfter;
    return;
  }
  receiver_.reset();
  if (!isBlock && faults_.storeDelayMs > 0) {
    storing_ = Line(reply.text) + std::string(kPrompt);
    blocks_ = 0;
    return;
  }
  EndTransfer(Line(reply.text), out);
}

void Monitor::EndTransfer(std::string answer, std::string& out) {
  receiver_.reset();
  blocks_ = 0;
  out += answer;
  out += kPrompt;
}

std::string Monitor::FinishStoring() {
  std::string answer = std::move(storing_).value_or(std::string());
  storing_.reset();
  return answer;
}

void Monitor::RunCommand(std::string_view line, std::string& out) {
  const std::string_view command = Trim(line);
  if (command.empty()) return;
  const std::string_view word = command.substr(0, command.find(' '));
  const std::string_view argument = Trim(command.substr(word.size()));
  const std::string name = Upper(word);
  if (name == "HELP") {
    out += HelpText();
  } else if (name == "CLS") {
    out += Banner();
  } else if (name == "DEMO") {
    out += DemoScreen();
  } else if (name == "FLOOD") {
    Flood(argument, out);
  } else if (name == "ENTER") {
    StartEntering(argument, out);
  } else if (name == "XSEND" || name == "XRECV" || name == "YSEND" || name == "YRECV" ||
             name == "ZSEND" || name == "ZRECV") {
    StartTransfer(name, argument, out);
  } else if (name == "HEXIN" || name == "A:HEXIN") {
    StartReceiver(argument, out);
  } else {
    out += Line("Unknown command " + std::string(word) + ", HELP lists the commands");
  }
}

void Monitor::StartReceiver(std::string_view name, std::string& out) {
  if (faults_.diskFull) {
    out += Line("ERR: Diskette voll");
    return;
  }
  // A refused transfer still takes the first line the sender types, so that its answer is
  // an error the sender sees rather than a block line run as a command.
  if (auto reason = RefuseFileName(name)) {
    refusal_ = *reason;
  } else {
    try {
      receiver_ = std::make_unique<HexReceiver>(storeDir_, std::string(name));
    } catch (const std::exception& e) {
      refusal_ = std::string("Speicher: ") + e.what();
    }
  }
  if (refusal_) {
    out += Line("HEXIN abgelehnt: " + *refusal_);
  } else {
    out += Line("HEXIN empfaengt " + std::string(name));
  }
}

void Monitor::StartTransfer(std::string_view command, std::string_view arguments,
                            std::string& out) {
  auto started = FileTransfer::Start(command, arguments, storeDir_);
  if (auto* refusal = std::get_if<std::string>(&started)) {
    out += Line(*refusal);
    return;
  }
  out += Line(std::string(command) + ": start the terminal's side now (Ctrl-X Ctrl-X cancels)");
  transfer_ = std::move(std::get<std::unique_ptr<FileTransfer>>(started));
  out += Tick();  // a receiver's first request
}

std::string Monitor::Tick() {
  if (!transfer_) return {};
  return TransferOutput(transfer_->Tick(std::chrono::steady_clock::now()));
}

// Once the transfer has ended, its result and the prompt follow its last bytes.
std::string Monitor::TransferOutput(std::string bytes) {
  if (transfer_ && transfer_->Finished()) {
    bytes += kNewLine;
    bytes += Line(transfer_->Result());
    bytes += kPrompt;
    transfer_.reset();
  }
  return bytes;
}

void Monitor::Flood(std::string_view argument, std::string& out) {
  int count = kDefaultFloodLines;
  if (!argument.empty()) {
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), count);
    if (error != std::errc{} || end != argument.data() + argument.size() || count < 1 ||
        count > kMaxFloodLines) {
      out += Line("Usage: FLOOD [n] with n from 1 to " + std::to_string(kMaxFloodLines));
      return;
    }
  }
  out += FloodLines(count);
  out += Line("FLOOD done, " + std::to_string(count) + " lines");
}

}  // namespace marlin::sim

namespace marlin::sim {

void Monitor::StartEntering(std::string_view name, std::string& out) {
  if (auto reason = RefuseFileName(name)) {
    out += Line("ENTER abgelehnt: " + *reason);
    return;
  }
  enterName_ = std::string(name);
  entered_.clear();
  out += Line("ENTER " + *enterName_ + ": lines until a line holding only .");
}

// A line typed after ENTER: the line end is echoed as CR LF, with no prompt, so the next
// line can follow at once.
void Monitor::EnterLine(std::string& out) {
  out += kNewLine;
  if (line_ != ".") {
    entered_ += line_ + (lineTooLong_ ? " (cut)\n" : "\n");
    line_.clear();
    lineTooLong_ = false;
    return;
  }
  line_.clear();
  const std::filesystem::path path = storeDir_ / *enterName_;
  std::error_code error;
  std::filesystem::create_directories(storeDir_, error);
  std::ofstream file(path, std::ios::binary);
  file << entered_;
  file.close();
  out += Line(file ? "ENTER stored " + path.filename().string()
                   : "ENTER konnte " + path.string() + " nicht schreiben");
  enterName_.reset();
  entered_.clear();
  out += kPrompt;
}

}  // namespace marlin::sim
