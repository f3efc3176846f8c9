#include "persistence/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "persistence/FileError.h"
#include "persistence/FilePtr.h"
#include "platform/UniqueFd.h"

namespace marlin {
namespace {

constexpr std::size_t kKeyWidth = 8;
constexpr std::size_t kDigitsMax = 255;  // a longer run of digits reads as 0
constexpr int kEndOfFileByte = 0x1A;
constexpr std::int32_t kUnsetBound = -1;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any created file
constexpr int kTempNameAttempts = 100;

// The window bounds as read; taken into the settings only as a valid set of four.
struct ReadBounds {
  std::int32_t left = kUnsetBound;
  std::int32_t top = kUnsetBound;
  std::int32_t height = kUnsetBound;
  std::int32_t width = kUnsetBound;

  bool Valid() const { return left >= 0 && top > 0 && height >= 0 && width > 0; }
};

void ApplyLine(std::string_view line, TSettings& settings, ReadBounds& bounds) {
  if (line.starts_with("BAUD ")) {
    settings.Baud = DigitsValue(line);
  } else if (line.starts_with("COM ")) {
    settings.ComNumber = DigitsValue(line);
  } else if (line.starts_with("SCRNPL ")) {
    bounds.left = DigitsValue(line);
  } else if (line.starts_with("SCRNPT ")) {
    bounds.top = DigitsValue(line);
  } else if (line.starts_with("SCRNPH ")) {
    bounds.height = DigitsValue(line);
  } else if (line.starts_with("SCRNPW ")) {
    bounds.width = DigitsValue(line);
  } else if (line.starts_with("FHOEHE ")) {
    settings.FontHeight = DigitsValue(line);
  } else if (line.starts_with("FNAME ")) {
    std::string name = RestOfLine(line);
    name.resize(std::min(name.size(), kFontNameMax));
    settings.FontName = std::move(name);
  }
}

// Lines end in CR LF, LF or CR; the byte 0x1A ends the file, but the text before it on its
// line still counts. A read error stops the reading and leaves errno set.
void ApplyLines(std::FILE* file, TSettings& settings, ReadBounds& bounds) {
  std::string line;
  bool afterCr = false;
  int c;
  while ((c = std::getc(file)) != EOF && c != kEndOfFileByte) {
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    if (c == '\r' || c == '\n') {
      ApplyLine(line, settings, bounds);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(file)) return;
  ApplyLine(line, settings, bounds);
}

// CR, LF and 0x1A would end the FNAME line (or the whole file) early, so that the rest of
// the name would be read as a line of its own, perhaps as another key. They are left out.
std::string StorableFontName(std::string_view name) {
  std::string stored;
  for (char c : name.substr(0, kFontNameMax)) {
    if (c != '\r' && c != '\n' && c != static_cast<char>(kEndOfFileByte)) stored.push_back(c);
  }
  return stored;
}

std::string SettingsText(const TSettings& settings) {
  std::string text;
  auto addLine = [&text](std::string_view key, std::string_view value) {
    text += key;
    text.append(kKeyWidth - key.size(), ' ');
    text += value;
    text += "\r\n";
  };
  addLine("BAUD", std::to_string(settings.Baud));
  addLine("COM", std::to_string(settings.ComNumber));
  addLine("SCRNPL", std::to_string(settings.Left));
  addLine("SCRNPT", std::to_string(settings.Top));
  addLine("SCRNPH", std::to_string(settings.Height));
  addLine("SCRNPW", std::to_string(settings.Width));
  addLine("FNAME", StorableFontName(settings.FontName));
  addLine("FHOEHE", std::to_string(settings.FontHeight));
  return text;
}

// A new file beside the settings file that is removed again unless it was renamed over it,
// so that a failed write leaves the old settings in place.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      path_ = target;
      path_ += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
      fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
      if (fd_.Valid() || errno != EEXIST) break;
    }
    if (!fd_.Valid()) throw FileError("cannot create a temporary file for", target, errno);
  }
  ~TempFile() {
    fd_.Reset();
    // A temporary that was not renamed is only debris; failing to remove it changes nothing
    // for the settings.
    if (!renamed_) static_cast<void>(::unlink(path_.c_str()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Keeps the permissions of the file it replaces.
  void CopyModeOf(const std::filesystem::path& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (::fchmod(fd_.Get(), status.st_mode & 07777) != 0) throw Error("cannot set the mode of");
  }

  void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t written = ::write(fd_.Get(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw Error("cannot write");
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void SyncAndClose() {
    if (::fsync(fd_.Get()) != 0) throw Error("cannot flush");
    if (::close(fd_.Release()) != 0) throw Error("cannot close");
  }

  void RenameOver(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw FileError("cannot replace", target, errno);
    }
    renamed_ = true;
  }

 private:
  IoError Error(std::string_view action) const { return FileError(action, path_, errno); }

  std::filesystem::path path_;
  UniqueFd fd_;
  bool renamed_ = false;
};

// A "default.cfp" that is a symbolic link keeps pointing at the user's file: the new text
// replaces the file it points to, not the link. A link that cannot be resolved is replaced
// itself, as a missing file would be created.
std::filesystem::path ReplacedFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

}  // namespace

std::int32_t DigitsValue(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (++digits > kDigitsMax) return 0;
    value = value * 10 + (c - '0');
    if (value > kMax) return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::string RestOfLine(std::string_view line) {
  if (line.empty()) return {};
  // Neither skip passes the last character, so a key followed only by blanks gives " ".
  const std::size_t last = line.size() - 1;
  std::size_t pos = 0;
  while (pos < last && line[pos] != ' ') ++pos;
  while (pos < last && line[pos] == ' ') ++pos;
  return std::string(line.substr(pos));
}

bool ReadSettings(TSettings& settings, const std::filesystem::path& path) {
  if (path.empty()) return false;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw FileError("cannot open settings file", path, errno);
  ReadBounds bounds;
  ApplyLines(file.get(), settings, bounds);
  if (std::ferror(file.get())) throw FileError("cannot read settings file", path, errno);
  if (bounds.Valid()) {
    settings.Left = bounds.left;
    settings.Top = bounds.top;
    settings.Height = bounds.height;
    settings.Width = bounds.width;
  }
  if (std::fclose(file.release()) != 0) {
    throw FileError("cannot close settings file", path, errno);
  }
  return true;
}

bool WriteSettings(const TSettings& settings, const std::filesystem::path& path) {
  if (path.empty()) return false;
  const std::filesystem::path target = ReplacedFile(path);
  TempFile temp(target);
  temp.CopyModeOf(target);
  temp.WriteAll(SettingsText(settings));
  temp.SyncAndClose();
  temp.RenameOver(target);
  return true;
}

}  // namespace marlin
