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
  // XMODEM: every file goes to `file`.
  static DiskReceiveFiles ToFile(std::filesystem::path file, MayReplace mayReplace);
  // YMODEM: the files go into `folder` under their (safe) names.
  static DiskReceiveFiles IntoFolder(std::filesystem::path folder, MayReplace mayReplace);

  std::unique_ptr<IncomingFile> Create(const std::string& name) override;

 private:
  DiskReceiveFiles(std::filesystem::path place, bool folder, MayReplace mayReplace);

  std::filesystem::path place_;
  bool folder_;
  MayReplace mayReplace_;
};

}  // namespace marlin::xmodem
