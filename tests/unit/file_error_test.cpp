/*
 * Checks the German messages that failed file operations produce. Two tests hand error codes
 * straight to ErrorReason and FileError; the last one provokes real failures, among them a missing
 * file, a directory in place of a file, a full device and a file size limit. Two helpers turn both
 * ways of reporting, a thrown IoError and a failure kept by ReceiveLog, into a string that can be
 * compared.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "persistence/ReceiveLog.h"
#include "persistence/Settings.h"
#include "platform/FileError.h"
#include "platform/IoError.h"
#include "tests/support/TempDir.h"
#include "transfer/TypedText.h"

namespace marlin {
namespace {

namespace fs = std::filesystem;

TEST(FileErrorTest, CommonCausesInMarlinsOwnWords) {
  const struct {
    std::errc cause;
    const char* reason;
  } cases[] = {
      {std::errc::permission_denied, "keine Berechtigung"},
      {std::errc::operation_not_permitted, "keine Berechtigung"},
      {std::errc::no_space_on_device, "kein Platz mehr auf dem Datenträger"},
      {std::errc::read_only_file_system, "Dateisystem ist schreibgeschützt"},
      {std::errc::no_such_file_or_directory, "Datei oder Verzeichnis nicht vorhanden"},
      {std::errc::file_too_large, "Datei zu groß"},
      {std::errc::is_a_directory, "ist ein Verzeichnis"},
  };
  for (const auto& c : cases) {
    const std::error_code error = std::make_error_code(c.cause);
    EXPECT_EQ(ErrorReason(error), c.reason) << error.message();
    EXPECT_STREQ(FileError("Fehler beim Lesen von", "/d/x.bin", error).what(),
                 (std::string("Fehler beim Lesen von „/d/x.bin“: ") + c.reason).c_str());
  }
  // EDQUOT, an exceeded disk quota, has no std::errc enumerator, so the code is built from the raw
  // errno value. It must read the same as a full disk.
  EXPECT_EQ(ErrorReason(std::error_code(EDQUOT, std::generic_category())),
            "kein Platz mehr auf dem Datenträger");
}

TEST(FileErrorTest, AnUncommonCauseKeepsTheSystemsNumber) {
  const std::error_code error = std::make_error_code(std::errc::connection_refused);
  // The expected text is put together from the code itself because number and message differ
  // between platforms.
  EXPECT_EQ(ErrorReason(error),
            "Systemfehler " + std::to_string(error.value()) + " (" + error.message() + ")");
}

// Restores the file size limit and the signal it raises, whatever the test does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Once the
    // signal is ignored the write fails with EFBIG instead, so this comes before the limit is
    // lowered.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Just the soft limit changes: a process may raise that again up to its hard limit without
    // privileges, which the destructor relies on.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the signal is still ignored for as long as the low limit
    // holds.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // A copy would put the saved state back a second time when it is destroyed.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Returns the failure the log kept from writing or flushing. Flushing comes before TakeFailure so
// that an error which shows up only then is included. A failing Open throws instead and leaves
// this function.
std::string LogFailureAfter(const fs::path& path, std::size_t bytes) {
  ReceiveLog log;
  log.Open(path);
  const std::vector<std::uint8_t> received(bytes, 'x');
  log.Write(received);
  log.Flush();
  return log.TakeFailure().value_or("no failure");
}

// Turns just an IoError into its text; another exception type passes through and fails the test.
std::string ThrownText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const IoError& e) {
    return e.what();
  }
  return "nothing thrown";
}

// What the window shows for real failures of the files it works with.
TEST(FileErrorTest, RealFailuresReadGerman) {
  test::TempDir dir;
  const fs::path missing = dir.Path() / "fehlt.cfp";
  const fs::path subdir = dir.Path() / "Logfile.txt";
  fs::create_directory(subdir);
  const fs::path pinned = dir.Path() / "default.cfp";
  std::ofstream(pinned) << "BAUD    9600\n";
  fs::permissions(pinned, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path big = dir.Path() / "big.txt";
  const std::string p = dir.Path().string();

  TSettings settings;
  EXPECT_EQ(ThrownText([&] { ReadSettings(settings, missing); }),
            "Fehler beim Öffnen der Einstellungsdatei „" + p +
                "/fehlt.cfp“: Datei oder Verzeichnis nicht vorhanden");
  EXPECT_EQ(ThrownText([&] { ReceiveLog().Open(subdir); }),
            "Fehler beim Öffnen der Logdatei „" + p + "/Logfile.txt“: ist ein Verzeichnis");
  EXPECT_EQ(
      ThrownText([&] { WriteSettings(TSettings{}, pinned); }),
      "Einstellungsdatei „" + p + "/default.cfp“ ist schreibgeschützt und bleibt unverändert");
  EXPECT_EQ(ThrownText([&] { ReadTextFile(missing); }),
            "Fehler beim Lesen von „" + p + "/fehlt.cfp“: Datei oder Verzeichnis nicht vorhanden");
  // On Linux each write to /dev/full fails with ENOSPC, so one byte is enough.
  EXPECT_EQ(LogFailureAfter("/dev/full", 1),
            "Fehler beim Schreiben der Logdatei „/dev/full“: kein Platz mehr auf dem Datenträger");
  {
    // The limit applies to the whole process, so the inner block confines it to this check.
    // Writing 64 bytes against a limit of 16 gives the error.
    const FileSizeLimit limit(16);
    EXPECT_EQ(LogFailureAfter(big, 64),
              "Fehler beim Schreiben der Logdatei „" + p + "/big.txt“: Datei zu groß");
  }
}

}  // namespace
}  // namespace marlin
