#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace marlin {

inline constexpr std::int32_t kTransferBufferSize = 1'048'576;
inline constexpr std::int32_t kBlockBytes = 128;
inline constexpr std::size_t kBlockLineLength = 394;
inline constexpr std::uint8_t kPadByte = 0x1A;
// Lets the target start its receiver before the first block arrives.
inline constexpr std::chrono::milliseconds kCommandPause{100};
// Keeps a package error readable before "Fehler in Pkg-Datei" replaces it.
inline constexpr std::chrono::milliseconds kPackageErrorPause{300};

// What the upload needs from the window. Tests implement it to play the receiver.
class UploadSink {
 public:
  virtual ~UploadSink() = default;
  // Writes every byte to the port, first to last.
  virtual void SendBytes(std::string_view bytes) = 0;
  // Replaces the whole status line; the text is bytes, shown as Latin-1.
  virtual void SetStatus(std::string_view text) = 0;
  virtual void RepaintNow() = 0;
  // Gives the keyboard focus to the focus sink.
  virtual void FocusSink() = 0;
  // Blocks the main thread.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
};

// The upload of a buffer as hex blocks, the loading of files and the unpacking of packages.
// One instance lives as long as the window; everything runs on the main thread. The receive
// worker hands the receiver's answers over in replyState, the only word shared between the
// two threads here.
class UploadState {
 public:
  UploadState(UploadSink& sink, std::atomic<char>& replyState);
  UploadState(const UploadState&) = delete;
  UploadState& operator=(const UploadState&) = delete;
  ~UploadState();

  // The protocol.
  void SendText(std::string_view text);
  // Types the command line and the first block of SendBuffer's first SendLength bytes under
  // CurrentFileName; the following blocks go out from Pump.
  void StartUpload();
  // The last step of every display tick: at most one block per tick.
  void Pump();

  // Files. LoadFile throws IoError when the file cannot be read in full; a file larger than
  // the buffer is not loaded and leaves LoadLength 0.
  void LoadFile(const std::filesystem::path& path);
  // Loads bytes as LoadFile loads a file's content; the name is taken from path.
  void LoadBytes(std::string_view path, std::span<const std::uint8_t> bytes);
  // SendBuffer := bytes padded with 0x1A; SendLength := their count (at most the buffer).
  void SetSendData(std::span<const std::uint8_t> bytes);
  // "Sende Datei" after its dialog. Throws IoError from LoadFile, before anything is sent.
  void SendFile(const std::filesystem::path& path);

  // Packages. LoadPackage is "Sende PKG" after its dialog; it throws IoError from LoadFile.
  void LoadPackage(const std::filesystem::path& path);
  // Counts the entries of the package in LoadBuffer and lets the next PackageTick start.
  void StartPackage();
  // The package timer's step: starts the next entry once the previous upload has ended.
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

 private:
  struct Buffers;

  void SendNextBlock();
  void BeginLoad(std::string_view path);

  UploadSink& sink_;
  std::atomic<char>& replyState_;
  // Both buffers are allocated once, with the instance, and never per upload.
  std::unique_ptr<Buffers> buffers_;
  std::array<char, kBlockLineLength> blockLine_{};
  std::int32_t blocksLeft_ = 0;
  std::int32_t sendLength_ = 0;
  std::int32_t sendPos_ = 0;
  std::string currentFileName_;
  std::int32_t loadLength_ = 0;
  std::int32_t packagePos_ = 0;
  std::int32_t filesLeft_ = 0;
};

}  // namespace marlin
