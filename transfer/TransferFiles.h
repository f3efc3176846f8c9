#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "transfer/Xmodem.h"

// The disk side of XMODEM and YMODEM: the files a sender reads, and where a receiver's files
// go, each first under a temporary name beside its final one.
namespace marlin::xmodem {

class DiskSendFiles : public SendFiles {
 public:
  explicit DiskSendFiles(std::vector<std::filesystem::path> paths);

  std::size_t Count() const override { return paths_.size(); }
  FileHeader Open(std::size_t index) override;
  void Read(std::span<std::uint8_t> into) override;

 private:
  std::vector<std::filesystem::path> paths_;
  std::optional<InputFile> file_;
};

// Asked before an existing file is replaced; true: replace it.
using MayReplace = std::function<bool(const std::filesystem::path& path)>;

class DiskReceiveFiles : public ReceiveFiles {
 public:
  // A received file stored under another name than the one it was sent with.
  struct Renamed {
    std::string sentAs;  // the safe form of the sent name
    std::filesystem::path storedAs;
  };

  // XMODEM: every file goes to `file`.
  static DiskReceiveFiles ToFile(std::filesystem::path file, MayReplace mayReplace);
  // YMODEM: the files go into `folder` under their (safe) names.
  static DiskReceiveFiles IntoFolder(std::filesystem::path folder, MayReplace mayReplace);
  // YMODEM without asking: a name already taken in `folder` stays as it is, and the file
  // that came with it is stored under the first free "STEM(n).EXT".
  static DiskReceiveFiles BesideExisting(std::filesystem::path folder);

  std::unique_ptr<IncomingFile> Create(const std::string& name) override;
  // The files stored so far under a free name in place of the sent one.
  const std::vector<Renamed>& RenamedFiles() const { return renamed_; }

 private:
  enum class Place : std::uint8_t { kFile, kFolder, kBesideExisting };

  DiskReceiveFiles(std::filesystem::path place, Place kind, MayReplace mayReplace);
  std::filesystem::path FreeName(const std::filesystem::path& taken) const;

  std::filesystem::path place_;
  Place kind_;
  MayReplace mayReplace_;
  std::vector<Renamed> renamed_;
};

}  // namespace marlin::xmodem
