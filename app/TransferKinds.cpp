/*
 * Describes the transfer protocols as a table, each direction with its menu text, its dialog, a
 * check for refusal and a function that starts it. XMODEM, YMODEM and the hex upload start through
 * session calls of their own; for ZMODEM the sender or receiver is built here and handed over
 * through StartFileTransfer. The start functions use paths.front() unchecked or move the list
 * away, so a choice must hold at least one path and serves for one start.
 */
#include "app/TransferKinds.h"

#include <algorithm>
#include <stdexcept>

#include "platform/PathText.h"
#include "serial/OutputQueue.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFiles.h"

namespace marlin {

namespace {

using Clock = FileTransfer::Clock;

// The session's line queue refuses what does not fit: the ZMODEM sender's unacknowledged
// data, escaped and framed, must fit it.
constexpr std::size_t kZmodemWindow = OutputQueue::kCapacity / 2;

// The table holds plain function pointers, which cannot point to a member function of the session;
// hence these thin wrappers.
bool RefusesFileTransfer(TerminalSession& session) {
  return session.RefusesFileTransfer();
}

bool RefusesUpload(TerminalSession& session) {
  return session.RefusesUpload();
}

void XmodemSend(TerminalSession& session, TransferChoice& choice) {
  session.XmodemSend(choice.paths.front(),
                     choice.longBlocks ? xmodem::BlockSize::kLong : xmodem::BlockSize::kShort);
}

void XmodemReceive(TerminalSession& session, TransferChoice& choice) {
  session.XmodemReceive(choice.paths.front());
}

void YmodemSend(TerminalSession& session, TransferChoice& choice) {
  session.YmodemSend(std::move(choice.paths));
}

void YmodemReceive(TerminalSession& session, TransferChoice& choice) {
  session.YmodemReceive(choice.paths.front());
}

void ZmodemSend(TerminalSession& session, TransferChoice& choice) {
  // Captures choice by reference and empties its paths, so the caller's choice must still exist
  // when this runs.
  session.StartFileTransfer([&choice](FileTransfer& transfer) {
    transfer.StartSend(std::move(choice.paths), [](xmodem::Sink& sink, xmodem::SendFiles& files,
                                                   Clock::time_point now) {
      return std::make_unique<zmodem::Sender>(sink, files, now, false, kZmodemWindow);
    });
  });
}

void ZmodemReceive(TerminalSession& session, TransferChoice& choice) {
  const std::filesystem::path& folder = choice.paths.front();
  session.StartFileTransfer([&folder](FileTransfer& transfer) {
    auto files = std::make_unique<zmodem::DiskReceiveFiles>(folder);
    // Taken before files is moved from, as the pointer is null afterwards. The move hands over
    // ownership but leaves the object where it is, so the receiver can keep using the reference
    // while the transfer owns the store.
    zmodem::ReceiveFiles& store = *files;
    transfer.StartReceive(
        std::move(files),
        [&store](xmodem::Sink& sink, Clock::time_point now) {
          return std::make_unique<zmodem::Receiver>(sink, store, now);
        },
        PathText(folder));
  });
}

void HexUpload(TerminalSession& session, TransferChoice& choice) {
  session.SendFile(choice.paths.front());
}

// The values follow the order of TransferDirection's fields, so a field added in the middle shifts
// every row. The two booleans after the dialog mode are saveDialog and longBlocksChoice. The hex
// upload has neither menu text nor dialog title, and no receive direction.
const TransferProtocol kProtocols[] = {
    {"XMODEM",
     TransferDirection{true, "XMODEM senden …", "XMODEM: Datei senden", QFileDialog::ExistingFile,
                       false, true, RefusesFileTransfer, XmodemSend},
     TransferDirection{false, "XMODEM empfangen …", "XMODEM: Empfangene Datei speichern unter",
                       QFileDialog::AnyFile, true, false, RefusesFileTransfer, XmodemReceive}},
    {"YMODEM",
     TransferDirection{true, "YMODEM senden …", "YMODEM: Dateien senden",
                       QFileDialog::ExistingFiles, false, false, RefusesFileTransfer, YmodemSend},
     TransferDirection{false, "YMODEM empfangen …", "YMODEM: Ordner für empfangene Dateien",
                       QFileDialog::Directory, false, false, RefusesFileTransfer, YmodemReceive}},
    {kZmodemName.data(),
     TransferDirection{true, "ZMODEM senden …", "ZMODEM: Dateien senden",
                       QFileDialog::ExistingFiles, false, false, RefusesFileTransfer, ZmodemSend},
     TransferDirection{false, "ZMODEM empfangen …", "ZMODEM: Ordner für empfangene Dateien",
                       QFileDialog::Directory, false, false, RefusesFileTransfer, ZmodemReceive}},
    {kHexUploadName.data(),
     TransferDirection{true, nullptr, nullptr, QFileDialog::ExistingFile, false, false,
                       RefusesUpload, HexUpload},
     std::nullopt},
};

}  // namespace

std::span<const TransferProtocol> TransferProtocols() {
  return kProtocols;
}

const TransferProtocol& FindTransferProtocol(std::string_view name) {
  const auto found = std::find_if(std::begin(kProtocols), std::end(kProtocols),
                                  [name](const TransferProtocol& p) { return p.name == name; });
  // An unknown name is a mistake in the program, not in the user's input, hence logic_error. The
  // reference returned otherwise stays valid, as the table is static.
  if (found == std::end(kProtocols))
    throw std::logic_error("no transfer protocol " + std::string(name));
  return *found;
}

}  // namespace marlin
