#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/TransferFiles.h"
#include "transfer/Zmodem.h"

// Where a ZMODEM receiver's files go: into a folder, as a YMODEM batch's do, and a file the
// sender wants continued is continued from what the folder holds of it.
namespace marlin::zmodem {

class DiskReceiveFiles : public ReceiveFiles {
 public:
  // Without `mayReplace` a name already taken stays as it is, and the file that came with it
  // is stored under a free one.
  explicit DiskReceiveFiles(std::filesystem::path folder, xmodem::MayReplace mayReplace = {});

  std::unique_ptr<xmodem::IncomingFile> Create(const std::string& name,
                                               std::optional<std::int64_t> modified) override;
  std::uint64_t Present(const std::string& name) override;
  // The present bytes and the rest go to a new file that replaces the old one once whole,
  // so a transfer cut again leaves the old part as it was.
  std::unique_ptr<xmodem::IncomingFile> Continue(const std::string& name,
                                                 std::optional<std::int64_t> modified) override;
  std::vector<xmodem::RenamedFile> RenamedFiles() const override { return place_.RenamedFiles(); }

 private:
  std::filesystem::path PathOf(const std::string& name) const;

  std::filesystem::path folder_;
  xmodem::DiskReceiveFiles place_;
};

}  // namespace marlin::zmodem
