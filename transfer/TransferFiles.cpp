#include "transfer/TransferFiles.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "platform/PathText.h"

namespace marlin::xmodem {
namespace {

// A received file staged beside its final name.
class StagedIncomingFile : public IncomingFile {
 public:
  // `committed` runs once the file has its final name.
  StagedIncomingFile(const std::filesystem::path& path, bool replace,
                     std::function<void()> committed = {})
      : staged_(path), replace_(replace), committed_(std::move(committed)) {}

  void Write(std::span<const std::uint8_t> bytes) override { staged_.Write(bytes); }
  void Commit() override {
    staged_.Commit(replace_);
    if (committed_) committed_();
  }

 private:
  StagedFile staged_;
  bool replace_;
  std::function<void()> committed_;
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
  return DiskReceiveFiles(std::move(file), Place::kFile, std::move(mayReplace));
}

DiskReceiveFiles DiskReceiveFiles::IntoFolder(std::filesystem::path folder, MayReplace mayReplace) {
  return DiskReceiveFiles(std::move(folder), Place::kFolder, std::move(mayReplace));
}

DiskReceiveFiles DiskReceiveFiles::BesideExisting(std::filesystem::path folder) {
  return DiskReceiveFiles(std::move(folder), Place::kBesideExisting, {});
}

DiskReceiveFiles::DiskReceiveFiles(std::filesystem::path place, Place kind, MayReplace mayReplace)
    : place_(std::move(place)), kind_(kind), mayReplace_(std::move(mayReplace)) {}

std::unique_ptr<IncomingFile> DiskReceiveFiles::Create(const std::string& name) {
  const std::filesystem::path path =
      kind_ == Place::kFile
          ? place_
          : place_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  const bool exists = InspectFile(path).exists;
  if (!exists) return std::make_unique<StagedIncomingFile>(path, false);
  if (kind_ != Place::kBesideExisting) {
    if (!mayReplace_(path)) return nullptr;
    return std::make_unique<StagedIncomingFile>(path, true);
  }
  // Never replaces: a name taken between here and the commit makes the commit fail.
  std::filesystem::path free = FreeName(path);
  return std::make_unique<StagedIncomingFile>(free, false, [this, name, free] {
    renamed_.push_back({name, free});
  });
}

std::filesystem::path DiskReceiveFiles::FreeName(const std::filesystem::path& taken) const {
  const std::u8string stem = taken.stem().u8string();
  const std::u8string extension = taken.extension().u8string();
  for (std::size_t n = 1;; ++n) {
    const std::string number = std::to_string(n);
    std::u8string name = stem;
    name += u8'(';
    name.append(number.begin(), number.end());
    name += u8')';
    name += extension;
    std::filesystem::path candidate = taken.parent_path() / std::filesystem::path(name);
    if (!InspectFile(candidate).exists) return candidate;
  }
}

}  // namespace marlin::xmodem
