#pragma once

#include <QFileDialog>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "session/TerminalSession.h"

namespace marlin {

// What the user chose for one transfer: the files to send, or the file or folder to receive
// into; and, where the protocol has the choice, its 1024-byte blocks.
struct TransferChoice {
  std::vector<std::filesystem::path> paths;
  bool longBlocks = false;
};

// One direction of one protocol as the window offers it: its entry in the screen's menu,
// its dialog, and how the session starts it.
struct TransferDirection {
  bool sending = true;
  // The screen menu's entry; none where a button of the bar starts it.
  const char* menuText = nullptr;
  // Its own file dialog; none for the shared one that "Sende Datei" opens.
  const char* dialogTitle = nullptr;
  QFileDialog::FileMode dialogMode = QFileDialog::ExistingFile;
  // A save dialog, which asks before it lets an existing file be chosen.
  bool saveDialog = false;
  // The dialog offers 1024-byte blocks.
  bool longBlocksChoice = false;
  // True, with the reason in the status line, when the session cannot start it now.
  bool (*refuses)(TerminalSession&) = nullptr;
  // Starts it; throws IoError where the file is read at once.
  void (*start)(TerminalSession&, TransferChoice&) = nullptr;

  // Several files at once.
  bool Batch() const { return dialogMode == QFileDialog::ExistingFiles; }
  // Into a folder, rather than one file.
  bool IntoFolder() const { return dialogMode == QFileDialog::Directory; }
};

struct TransferProtocol {
  const char* name;  // also the entry in the menu a drop of files opens
  std::optional<TransferDirection> send;
  std::optional<TransferDirection> receive;
};

inline constexpr std::string_view kZmodemName = "ZMODEM";
inline constexpr std::string_view kHexUploadName = "Hex-Upload (Sende Datei)";

// Every protocol the window offers, in the menus' order: XMODEM, YMODEM, ZMODEM and the
// hex upload.
std::span<const TransferProtocol> TransferProtocols();
// The entry of that name; it must be one of the table's.
const TransferProtocol& FindTransferProtocol(std::string_view name);

}  // namespace marlin
