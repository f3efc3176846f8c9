#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
  std::optional<std::uint64_t> TotalBytes() const override;

 private:
  std::vector<std::filesystem::path> paths_;
  std::optional<InputFile> file_;
};

// Asked before an existing file is replaced; true: replace it.
using MayReplace = std::function<bool(const std::filesystem::path& path)>;

// A received file staged beside its final name, for any protocol: nothing shows under the
// final name before Commit, which flushes it to the disk, gives it the sender's time where
// one came, and renames it. `committed` runs once the file has its final name.
class StagedIncomingFile : public IncomingFile {
 public:
  StagedIncomingFile(const std::filesystem::path& path, bool replace,
                     std::optional<std::int64_t> modified, std::function<void()> committed = {});

  void Write(std::span<const std::uint8_t> bytes) override;
  void Commit() override;

 private:
  StagedFile staged_;
  bool replace_;
  std::optional<std::int64_t> modified_;
  std::function<void()> committed_;
};

// Whether a name is taken in its folder: by a file, a folder, or a link, dangling or not,
// that a new file must not be written through. Throws IoError when that cannot be told.
bool NameTaken(const std::filesystem::path& path);

class DiskReceiveFiles : public ReceiveFiles {
 public:
  // XMODEM: every file goes to `file`.
  static DiskReceiveFiles ToFile(std::filesystem::path file, MayReplace mayReplace);
  // YMODEM: the files go into `folder` under their (safe) names.
  static DiskReceiveFiles IntoFolder(std::filesystem::path folder, MayReplace mayReplace);
  // YMODEM without asking: a name already taken in `folder` stays as it is, and the file
  // that came with it is stored under the first free "STEM(n).EXT".
  static DiskReceiveFiles BesideExisting(std::filesystem::path folder);

  std::unique_ptr<IncomingFile> Create(const std::string& name,
                                       std::optional<std::int64_t> modified) override;
  std::vector<RenamedFile> RenamedFiles() const override { return renamed_; }

 private:
  enum class Place : std::uint8_t { kFile, kFolder, kBesideExisting };

  DiskReceiveFiles(std::filesystem::path place, Place kind, MayReplace mayReplace);
  std::filesystem::path FreeName(const std::filesystem::path& taken) const;

  std::filesystem::path place_;
  Place kind_;
  MayReplace mayReplace_;
  std::vector<RenamedFile> renamed_;
};

}  // namespace marlin::xmodem
