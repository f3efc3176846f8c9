/*
 * Runs the target's end of a file transfer by driving a protocol machine that answers through this
 * object. Start checks the command's names, creates the file objects and then the machine, which
 * gets the transfer as its sink. What the machine passes to SendBytes gathers in out_, and Feed
 * and Tick hand that to the caller. Feed, Tick and Result use machine_ without a check, so they
 * need an object that came from Start.
 */
#include "tools/target-sim/FileTransfer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tools/target-sim/HexReceiver.h"
#include "transfer/TransferFiles.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFiles.h"

namespace marlin::sim {
namespace {

// Splits at spaces only, and runs of them give no empty words: " a  b" yields "a" and "b". A file
// name holding a space therefore arrives as two names.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // The last word has no space after it, so find gives npos; the minimum turns that into the
    // remaining length, which remove_prefix must not exceed.
    const auto end = std::min(text.find(' '), text.size());
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// The simulated disk is the target's own: what it receives replaces what it had.
bool ReplaceOnTarget(const std::filesystem::path&) {
  return true;
}

std::string_view OutcomeText(xmodem::Outcome outcome) {
  switch (outcome) {
    case xmodem::Outcome::kRunning:
      return "laeuft";
    case xmodem::Outcome::kDone:
      return "fertig";
    case xmodem::Outcome::kCancelled:
      return "abgebrochen";
    case xmodem::Outcome::kCancelledByPeer:
      return "von der Gegenseite abgebrochen";
    case xmodem::Outcome::kTimedOut:
      return "keine Antwort";
    case xmodem::Outcome::kTooManyErrors:
      return "zu viele Fehler";
    case xmodem::Outcome::kOutOfStep:
      return "Blockfolge gestoert";
    case xmodem::Outcome::kShortFile:
      return "Datei kuerzer als angekuendigt";
    case xmodem::Outcome::kLineLost:
      return "Leitung verloren";
    case xmodem::Outcome::kFileError:
      return "Dateifehler";
  }
  return "?";
}

}  // namespace

FileTransfer::FileTransfer(std::string command) : command_(std::move(command)) {}

// Members go in reverse order of declaration, so machine_ is destroyed before the file objects it
// was built on.
FileTransfer::~FileTransfer() = default;

std::variant<std::unique_ptr<FileTransfer>, std::string> FileTransfer::Start(
    std::string_view command, std::string_view arguments, const std::filesystem::path& store) {
  const std::vector<std::string> names = Words(arguments);
  // The command must not be empty and must be upper case already. ZSEND sets zmodem, ymodem and
  // sending; here ymodem also stands for the naming rules that both batch protocols share.
  const bool zmodem = command.front() == 'Z';
  const bool ymodem = command.front() == 'Y' || zmodem;
  const bool sending = command.substr(1) == "SEND";
  const auto protocol = ymodem ? xmodem::Protocol::kYmodem : xmodem::Protocol::kXmodem;
  // XMODEM carries no file name, so XRECV must be given one, while a YRECV or ZRECV batch brings
  // its own. XSEND and XRECV thus take exactly one name, YSEND and ZSEND one or more, YRECV and
  // ZRECV none.
  const bool wantsNames = sending || !ymodem;
  if (wantsNames && (names.empty() || (!ymodem && names.size() > 1))) {
    return std::string(command) + (ymodem ? " name..." : " name") + ": a file name is missing";
  }
  if (!wantsNames && !names.empty()) return std::string(command) + " takes no name";
  std::vector<std::filesystem::path> paths;
  for (const std::string& name : names) {
    // Each name is checked before it is joined to the store path, so a separator or ".." cannot
    // lead out of the store. One refused name ends the command before anything is created.
    if (auto reason = RefuseFileName(name)) return std::string(command) + " abgelehnt: " + *reason;
    paths.push_back(store / name);
  }
  auto transfer = std::make_unique<FileTransfer>(std::string(command));
  const auto now = xmodem::Clock::now();
  std::error_code ignored;  // a store that cannot be made fails at the first file
  std::filesystem::create_directories(store, ignored);
  if (zmodem) {
    StartZmodem(*transfer, sending, paths, store, now);
  } else if (sending) {
    transfer->sendFiles_ = std::make_unique<xmodem::DiskSendFiles>(paths);
    transfer->machine_ =
        std::make_unique<xmodem::Sender>(protocol, *transfer, *transfer->sendFiles_, now);
  } else {
    // For XMODEM the name checks above leave exactly one path, so front() is valid here.
    transfer->receiveFiles_ = std::make_unique<xmodem::DiskReceiveFiles>(
        ymodem ? xmodem::DiskReceiveFiles::IntoFolder(store, ReplaceOnTarget)
               : xmodem::DiskReceiveFiles::ToFile(paths.front(), ReplaceOnTarget));
    transfer->machine_ =
        std::make_unique<xmodem::Receiver>(protocol, *transfer, *transfer->receiveFiles_, now);
  }
  return transfer;
}

// ZMODEM as rz and sz run it: the receiver keeps the files of a batch under their names.
void FileTransfer::StartZmodem(FileTransfer& transfer, bool sending,
                               const std::vector<std::filesystem::path>& paths,
                               const std::filesystem::path& store, xmodem::Clock::time_point now) {
  if (sending) {
    transfer.sendFiles_ = std::make_unique<xmodem::DiskSendFiles>(paths);
    transfer.machine_ = std::make_unique<zmodem::Sender>(transfer, *transfer.sendFiles_, now);
    return;
  }
  auto files = std::make_unique<zmodem::DiskReceiveFiles>(store, ReplaceOnTarget);
  transfer.machine_ = std::make_unique<zmodem::Receiver>(transfer, *files, now);
  // Moving the unique_ptr leaves the object at its address, so the reference given to the machine
  // stays good.
  transfer.receiveFiles_ = std::move(files);
}

// The exchange leaves out_ empty, so no byte is returned twice. Anything the machine sent while it
// was being built comes out with the first Feed or Tick.
std::string FileTransfer::Feed(std::string_view bytes, xmodem::Clock::time_point now) {
  machine_->OnBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                    now);
  return std::exchange(out_, {});
}

std::string FileTransfer::Tick(xmodem::Clock::time_point now) {
  machine_->Tick(now);
  return std::exchange(out_, {});
}

// A finished batch of two reads "YRECV fertig, 2 Datei(en)"; an error text, if there is one,
// follows after a colon.
std::string FileTransfer::Result() const {
  const xmodem::Progress& status = machine_->Status();
  std::string text = command_ + " " + std::string(OutcomeText(status.outcome)) + ", " +
                     std::to_string(status.filesDone) + " Datei(en)";
  if (!status.error.empty()) text += ": " + status.error;
  return text;
}

// Appends, so several sends within one Feed or Tick leave as one string in their order. The
// explicit length keeps zero bytes.
void FileTransfer::SendBytes(std::span<const std::uint8_t> bytes) {
  out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace marlin::sim
