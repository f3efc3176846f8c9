#include "transfer/TransferFiles.h"

#include <chrono>
#include <utility>

#include "platform/PathText.h"

namespace marlin::xmodem {
namespace {

// A received file staged beside its final name.
class StagedIncomingFile : public IncomingFile {
 public:
  StagedIncomingFile(const std::filesystem::path& path, bool replace)
      : staged_(path), replace_(replace) {}

  void Write(std::span<const std::uint8_t> bytes) override { staged_.Write(bytes); }
  void Commit() override { staged_.Commit(replace_); }

 private:
  StagedFile staged_;
  bool replace_;
};

std::optional<std::int64_t> ModifiedSeconds(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;  // the header may leave the time out
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

DiskSendFiles::DiskSendFiles(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}

FileHeader DiskSendFiles::Open(std::size_t index) {
  const std::filesystem::path& path = paths_.at(index);
  file_.emplace(path);
  return FileHeader{PathText(path.filename()), file_->Size(), ModifiedSeconds(path)};
}

void DiskSendFiles::Read(std::span<std::uint8_t> into) {
  file_->ReadExactly(into);
}

DiskReceiveFiles DiskReceiveFiles::ToFile(std::filesystem::path file, MayReplace mayReplace) {
  return DiskReceiveFiles(std::move(file), false, std::move(mayReplace));
}

DiskReceiveFiles DiskReceiveFiles::IntoFolder(std::filesystem::path folder, MayReplace mayReplace) {
  return DiskReceiveFiles(std::move(folder), true, std::move(mayReplace));
}

DiskReceiveFiles::DiskReceiveFiles(std::filesystem::path place, bool folder, MayReplace mayReplace)
    : place_(std::move(place)), folder_(folder), mayReplace_(std::move(mayReplace)) {}

std::unique_ptr<IncomingFile> DiskReceiveFiles::Create(const std::string& name) {
  const std::filesystem::path path =
      folder_ ? place_ / std::filesystem::path(std::u8string(name.begin(), name.end())) : place_;
  const bool exists = InspectFile(path).exists;
  if (exists && !mayReplace_(path)) return nullptr;
  return std::make_unique<StagedIncomingFile>(path, exists);
}

}  // namespace marlin::xmodem
