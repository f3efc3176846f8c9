#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "serial/FlowControl.h"
#include "transfer/ReplyWatcher.h"

namespace marlin {

inline constexpr std::int32_t kTransferBufferSize = 1'048'576;
inline constexpr std::int32_t kBlockBytes = 128;
inline constexpr std::size_t kBlockLineLength = 394;
inline constexpr std::uint8_t kPadByte = 0x1A;
// Lets the target start its receiver before the first block arrives.
inline constexpr std::chrono::milliseconds kCommandPause{100};
// Keeps a package error readable before "Fehler in Pkg-Datei" replaces it.
inline constexpr std::chrono::milliseconds kPackageErrorPause{300};

// What the upload needs from the window: the line, the clock and the status line. Tests implement
// it to play the line and the receiver.
class UploadSink {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~UploadSink() = default;
  // Hands bytes to the line, all or none; false when the line cannot take them now.
  virtual bool SendBytes(std::string_view bytes) = 0;
  // True while bytes handed to the line still wait for it to take them.
  virtual bool LineBusy() = 0;
  // The line's rate in bits per second, for the time a reply may take.
  virtual std::int32_t LineBaud() = 0;
  // The line's flow control, which a blocked line's report names.
  virtual FlowControl LineFlow() { return FlowControl::kNone; }
  virtual Clock::time_point Now() = 0;
  // Replaces the whole status line; the text is bytes, shown as Latin-1.
  virtual void SetStatus(std::string_view text) = 0;
  virtual void RepaintNow() = 0;
  // Gives the keyboard focus to the focus sink.
  virtual void FocusSink() = 0;
  // Blocks the main thread.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // Asks the user whether the running upload may be ended for a new one.
  virtual bool AskToAbort() = 0;
};

// Where an upload stands.
enum class UploadPhase : std::uint8_t {
  kIdle,      // nothing has run yet
  kStarting,  // the command line is out; the receiver gets time to start
  kWaiting,   // a block is out; waiting for the receiver's answer
  kEnding,    // the end line is out; waiting for the receiver's report of the end
  kAborting,  // cut short: a line the receiver must reject is out; waiting for it to drop
              // the file
  kDone,      // the receiver reported the end
  kFailed,    // ended with a failure, shown in the status line
};

// How long the receiver may take to answer: the time one block line takes on the line at
// the given rate, plus a margin for the receiver's own work.
std::chrono::milliseconds ReplyTimeout(std::int32_t baud);
// How long the receiver may take to store a file after its end line: a floppy disk may
// need many seconds for a large one.
inline constexpr std::chrono::seconds kStoreTimeout{30};

// What loading a file came to.
struct LoadedFile {
  std::string name;  // as the target knows it
  std::int32_t length = 0;
  bool tooLarge = false;
};

// The upload of a buffer as hex blocks, the loading of files and the unpacking of packages.
// One instance lives as long as the window; everything runs on the main thread. The upload
// is a state machine (UploadPhase) that moves on the display ticks (Pump), on the
// receiver's replies and on the line's state; nothing in it waits. The receiver's answers
// come from the reply watcher, which queues them on the receive thread in arrival order.
class UploadState {
 public:
  UploadState(UploadSink& sink, ReplyWatcher& replies);
  UploadState(const UploadState&) = delete;
  UploadState& operator=(const UploadState&) = delete;
  ~UploadState();

  // The protocol.
  void SendText(std::string_view text);
  // Types the command line for SendBuffer's first SendLength bytes under CurrentFileName;
  // the blocks follow from Pump. A running upload is ended first, and while one is ending
  // the start waits for that end, however it comes.
  void StartUpload();
  // The last step of every display tick: moves the upload on, at most one block per tick.
  void Pump();
  // The line has taken nothing for a long time: the upload and the package chain fail.
  void LineBlocked();
  // An upload or a package chain runs, or a start waits for a cancelled upload to end.
  bool Busy() const;
  // Cuts a running upload short without storing it: a line the receiver must reject ends
  // the file through its error path, and the upload ends once the receiver has said so or
  // its time is up. Stops the package chain.
  void Cancel();
  // The line is gone or another one: nothing more goes out, not even an end line, and the
  // package chain stops. Reports nothing; the caller says why.
  void Drop();
  UploadPhase Phase() const { return phase_; }

  // Files. LoadFile reads a file into LoadBuffer, which no running upload or package uses;
  // it throws IoError when the file cannot be read in full. A file larger than the buffer is
  // not loaded and leaves LoadLength 0.
  LoadedFile LoadFile(const std::filesystem::path& path);
  // Loads bytes as LoadFile loads a file's content; the name is taken from path.
  LoadedFile LoadBytes(std::string_view path, std::span<const std::uint8_t> bytes);
  // SendBuffer := bytes padded with 0x1A; SendLength := their count (at most the buffer).
  void SetSendData(std::span<const std::uint8_t> bytes);
  // Uploads what LoadFile loaded under its name. While something runs, the user is asked
  // first and a yes ends it cleanly; a file with nothing to send leaves it alone.
  void SendLoaded();
  // "Sende Datei" after its dialog. Throws IoError from LoadFile, before anything changes.
  void SendFile(const std::filesystem::path& path);

  // Packages. LoadPackage is "Sende PKG" after its dialog; it throws IoError from LoadFile,
  // before anything changes.
  void LoadPackage(const std::filesystem::path& path);
  // Takes the package that LoadFile loaded, counts its entries and lets PackageTick start
  // them one by one; asks first as SendLoaded does.
  void StartPackage();
  // The package timer's step: starts the next entry once the previous one has ended.
  void PackageTick();
  void ParseNextPackageEntry();

  std::int32_t BlocksLeft() const { return blocksLeft_; }
  std::int32_t SendLength() const { return sendLength_; }
  std::int32_t SendPos() const { return sendPos_; }
  const std::string& CurrentFileName() const { return currentFileName_; }
  std::int32_t LoadLength() const { return loadLength_; }
  std::int32_t PackagePos() const { return packagePos_; }
  std::int32_t FilesLeft() const { return filesLeft_; }
  std::span<const std::uint8_t, kTransferBufferSize> SendBuffer() const;
  std::span<const std::uint8_t, kTransferBufferSize> LoadBuffer() const;
  std::span<const std::uint8_t, kTransferBufferSize> PackageBuffer() const;

 private:
  struct Buffers;

  void StartWhenFree(std::string name);
  void StartWaiting();
  void BeginUpload();
  void SendNextBlock();
  void SendEndLine();
  bool Running() const;
  void PumpStarting();
  void PumpWaiting();
  void PumpEnding();
  void PumpAborting();
  void PumpLateEnd();
  bool ReplyOverdue(std::chrono::milliseconds bound);
  void Fail(std::string_view why);
  void EndAborted();
  void Finish();
  void BeginLoad(std::string_view path);
  bool StartEntry();

  UploadSink& sink_;
  ReplyWatcher& replies_;
  // The buffers are allocated once, with the instance, and never per upload.
  std::unique_ptr<Buffers> buffers_;
  std::array<char, kBlockLineLength> blockLine_{};
  UploadPhase phase_ = UploadPhase::kIdle;
  bool awaitLateEnd_ = false;  // storing timed out; a late report of the end still counts
  bool startWaiting_ = false;  // a start waits for the ending upload to end
  std::string waitingName_;    // the name that start uploads under
  // When the line had taken the last line sent: the receiver's time starts there.
  UploadSink::Clock::time_point sentAt_{};
  std::int32_t blocksLeft_ = 0;
  std::int32_t sendLength_ = 0;
  std::int32_t sendPos_ = 0;
  std::string currentFileName_;
  std::string loadedName_;
  bool loadedNameHasNoBytes_ = false;  // a character of the name has no byte on the target
  bool loadTooLarge_ = false;
  std::int32_t loadLength_ = 0;
  std::int32_t packageLength_ = 0;
  std::int32_t packagePos_ = 0;
  std::int32_t filesLeft_ = 0;
  // What the status line says when an entry fails: which entry and line, where that helps.
  std::string packageFailure_;
};

}  // namespace marlin
