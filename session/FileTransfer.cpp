/*
 * Runs one file transfer at a time by driving a protocol machine and turning its progress into
 * German status texts. A start builds the file store and then the machine; after that OnReceived,
 * Tick, Cancel and Abandon reach the machine through Drive, under machineMutex_. Drive publishes a
 * copy of the progress under statusMutex_, so the texts can be built without waiting for a step
 * that is busy with the disk. Once the outcome is no longer kRunning, TakeStatus returns the
 * closing text and lets the machine and its files go.
 */
#include "session/FileTransfer.h"

#include <cmath>
#include <utility>

#include "platform/PathText.h"

namespace marlin {

namespace {

using xmodem::Outcome;
using xmodem::Progress;
using xmodem::Protocol;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kWholePercent = 100;
constexpr double kTenths = 10.0;
constexpr double kShownWithTenths = 10.0;  // seconds below this get a tenth
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::size_t kDigitGroup = 3;

const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::kXmodem:
      return "XMODEM";
    case Protocol::kYmodem:
      return "YMODEM";
    case Protocol::kZmodem:
      return "ZMODEM";
  }
  return "";
}

// "12 von 64 KiB", "300 von 1000 Bytes"; without a known total "12 KiB" or "300 Bytes".
// KiB are rounded to the nearest: a 3000-byte file is "3 KiB" from start to end.
std::string Amount(std::uint64_t done, std::optional<std::uint64_t> total) {
  // The total picks the unit where it is known, so the unit stays the same from the first byte to
  // the last. Without one the text changes from bytes to KiB when `done` reaches 1024. Adding half
  // a KiB before dividing rounds to the nearest: 1536 bytes give 2048 / 1024 = 2.
  const bool kib = total ? *total >= kKiB : done >= kKiB;
  const auto in = [kib](std::uint64_t bytes) {
    return std::to_string(kib ? (bytes + kKiB / 2) / kKiB : bytes);
  };
  std::string text = in(done);
  if (total) text += " von " + in(*total);
  return text + (kib ? " KiB" : " Bytes");
}

std::string Files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " Datei" : " Dateien");
}

// "1.048.576": German digit groups.
std::string Number(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so an inserted dot does not shift the places still to come: 1048576
  // becomes 1048.576 and then 1.048.576. The loop stops at three digits or fewer, so 123 gets no
  // dot in front.
  for (std::size_t at = digits.size(); at > kDigitGroup; at -= kDigitGroup) {
    digits.insert(at - kDigitGroup, 1, '.');
  }
  return digits;
}

// "2,6 s" below ten seconds, "26 s", "4 min 5 s".
std::string Duration(double seconds) {
  if (seconds < kShownWithTenths) {
    const auto tenths = static_cast<std::int64_t>(std::lround(seconds * kTenths));
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " s";
  }
  // Rounded before the unit is chosen, so 59.6 s becomes 60 and reads "1 min 0 s", not "60 s".
  const auto whole = static_cast<std::int64_t>(std::lround(seconds));
  if (whole < kSecondsPerMinute) return std::to_string(whole) + " s";
  return std::to_string(whole / kSecondsPerMinute) + " min " +
         std::to_string(whole % kSecondsPerMinute) + " s";
}

// "394 KB/s" (of 1024 bytes), "310 B/s".
std::string Rate(double bytesPerSecond) {
  if (bytesPerSecond >= static_cast<double>(kKiB)) {
    return std::to_string(std::lround(bytesPerSecond / static_cast<double>(kKiB))) + " KB/s";
  }
  return std::to_string(std::lround(bytesPerSecond)) + " B/s";
}

// Seconds from the other side's first byte to its last; nullopt before it answered.
std::optional<double> Elapsed(const Progress& progress) {
  // A default time point stands for "not heard yet". A span of zero is refused below as well,
  // because the callers divide by the result.
  if (progress.started == xmodem::Clock::time_point{}) return std::nullopt;
  const std::chrono::duration<double> elapsed = progress.lastHeard - progress.started;
  if (elapsed.count() <= 0) return std::nullopt;
  return elapsed.count();
}

// " in 2,6 s, 394 KB/s" once file bytes moved.
std::string Timing(const Progress& progress) {
  const std::optional<double> elapsed = Elapsed(progress);
  if (!elapsed || progress.bytesAll == 0) return {};
  return " in " + Duration(*elapsed) + ", " +
         Rate(static_cast<double>(progress.bytesAll) / *elapsed);
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The share done: of the batch where its size is known, else of the file.
std::optional<int> Percent(const Progress& progress) {
  // An empty total counts as finished, which also avoids dividing by zero. The smaller of the two
  // counts is used, so the share stays at or below 100 even if more bytes came than announced; 300
  // of 1024 gives 29, rounded down.
  const auto share = [](std::uint64_t done, std::uint64_t total) {
    return total == 0 ? static_cast<int>(kWholePercent)
                      : static_cast<int>(std::min(done, total) * kWholePercent / total);
  };
  if (progress.bytesAllTotal) return share(progress.bytesAll, *progress.bytesAllTotal);
  if (progress.bytesTotal) return share(progress.bytesDone, *progress.bytesTotal);
  return std::nullopt;
}

// "38 KB/s, noch 2 s" while bytes move; the time left where the total is known.
std::string Speed(const Progress& progress) {
  const std::optional<double> elapsed = Elapsed(progress);
  if (!elapsed || progress.bytesAll == 0) return {};
  // Neither factor can be zero here, so the division for the time left is sound. With 65536 of
  // 98304 bytes done in 4 s the rate is 16384 a second and 32768 bytes are left: "16 KB/s, noch
  // 2,0 s".
  const double rate = static_cast<double>(progress.bytesAll) / *elapsed;
  std::string text = Rate(rate);
  std::optional<std::uint64_t> left;
  if (progress.bytesAllTotal) {
    // The counts are unsigned: without the minimum, more bytes than announced would wrap round to
    // an enormous remainder.
    left = *progress.bytesAllTotal - std::min(progress.bytesAll, *progress.bytesAllTotal);
  } else if (progress.bytesTotal) {
    left = *progress.bytesTotal - std::min(progress.bytesDone, *progress.bytesTotal);
  }
  if (left) text += ", noch " + Duration(static_cast<double>(*left) / rate);
  return text;
}

}  // namespace

FileTransfer::FileTransfer(Line line, std::function<Clock::time_point()> clock)
    : line_(std::move(line)), clock_(std::move(clock)) {}

// The machine goes before the files it reads from or writes to.
FileTransfer::~FileTransfer() {
  // Waits for a step another thread may be running, so that the machine is not destroyed in the
  // middle of it.
  const std::lock_guard lock(machineMutex_);
  machine_.reset();
}

// The file name goes along because the XMODEM texts take it from name_; those of the other
// protocols read it from the progress.
void FileTransfer::StartXmodemSend(const std::filesystem::path& file, xmodem::BlockSize blocks) {
  StartSend(
      {file},
      [blocks](xmodem::Sink& sink, xmodem::SendFiles& files, Clock::time_point now) {
        return std::make_unique<xmodem::Sender>(Protocol::kXmodem, sink, files, now, blocks);
      },
      PathText(file.filename()));
}

void FileTransfer::StartXmodemReceive(const std::filesystem::path& file) {
  // The save dialog asked before it let the user pick an existing file.
  StartReceive(Protocol::kXmodem,
               std::make_unique<xmodem::DiskReceiveFiles>(
                   xmodem::DiskReceiveFiles::ToFile(file, [](const auto&) { return true; })),
               PathText(file.parent_path()), PathText(file.filename()));
}

void FileTransfer::StartYmodemSend(std::vector<std::filesystem::path> files) {
  StartSend(std::move(files),
            [](xmodem::Sink& sink, xmodem::SendFiles& store, Clock::time_point now) {
              return std::make_unique<xmodem::Sender>(Protocol::kYmodem, sink, store, now);
            });
}

void FileTransfer::StartYmodemReceive(const std::filesystem::path& folder) {
  StartReceive(
      Protocol::kYmodem,
      std::make_unique<xmodem::DiskReceiveFiles>(xmodem::DiskReceiveFiles::BesideExisting(folder)),
      PathText(folder));
}

void FileTransfer::StartReceive(Protocol protocol, std::unique_ptr<xmodem::ReceiveFiles> files,
                                std::string where, std::string name) {
  // Bound before `files` is moved on. Moving the unique_ptr leaves the object at its address, so
  // the reference the maker captures still holds once receiveFiles_ owns the store.
  xmodem::ReceiveFiles& store = *files;
  StartReceive(
      std::move(files),
      [protocol, &store](xmodem::Sink& sink, Clock::time_point now) {
        return std::make_unique<xmodem::Receiver>(protocol, sink, store, now);
      },
      std::move(where), std::move(name));
}

void FileTransfer::StartSend(std::vector<std::filesystem::path> files, const MakeSender& make,
                             std::string name) {
  const std::lock_guard lock(machineMutex_);
  // The store must be in its final place before the machine is made, since the maker is given a
  // reference to it.
  sendFiles_.emplace(std::move(files));
  Begin(make(Sink(), *sendFiles_, clock_()), std::move(name));
}

void FileTransfer::StartReceive(std::unique_ptr<xmodem::ReceiveFiles> store,
                                const MakeReceiver& make, std::string where, std::string name) {
  const std::lock_guard lock(machineMutex_);
  receiveFiles_ = std::move(store);
  where_ = std::move(where);
  Begin(make(Sink(), clock_()), std::move(name));
}

// Called with machineMutex_ held. Clears what the previous transfer left behind: its drain, a stop
// request nobody took and the silence after an Abandon.
void FileTransfer::Begin(std::unique_ptr<xmodem::Machine> machine, std::string name) {
  machine_ = std::move(machine);
  name_ = std::move(name);
  abandoned_.clear();
  draining_ = false;
  stop_ = Stop::kNone;
  silenced_ = false;
  Report(machine_->Status());
  // Set last, because TakeStatus and View test it without the machine's lock: by then published_
  // already holds the new transfer's progress.
  running_ = true;
}

// The one way to move a running machine on; the caller holds machineMutex_. A stop request is
// applied both before and after the step, so one posted by a thread that could not get the lock is
// not left until the next chunk or tick.
void FileTransfer::Drive(const std::function<void()>& step) {
  if (!machine_ || machine_->Finished()) return;
  ApplyStop();
  if (!machine_->Finished()) step();
  // An Esc that came while the step waited for the disk.
  ApplyStop();
  // Counts and deadlines change without a report.
  Report(machine_->Status());
}

void FileTransfer::ApplyStop() {
  // The exchange takes the request and clears it in one go, so each is carried out once.
  switch (stop_.exchange(Stop::kNone)) {
    case Stop::kNone:
      return;
    case Stop::kCancel:
      // The step just done may have ended the transfer; then the cancel comes too late and the
      // outcome stands.
      if (machine_->Finished()) return;
      machine_->Cancel();
      // A cancelled receive leaves a sender that may still have bytes under way. Both drain times
      // start now, so the quiet time is measured from the cancel until the first chunk arrives.
      if (!machine_->Status().sending) {
        draining_ = true;
        drainStarted_ = drainHeard_ = clock_();
      }
      return;
    case Stop::kAbandon:
      machine_->LineLost();
      return;
  }
}

void FileTransfer::Tick(Clock::time_point now) {
  // Does not wait for a step in progress: this tick is dropped and a later one looks at the
  // deadlines.
  const std::unique_lock lock(machineMutex_, std::try_to_lock);
  if (lock.owns_lock()) Drive([&] { machine_->Tick(now); });
}

void FileTransfer::Cancel() {
  Stop none = Stop::kNone;
  // Replaces only kNone, so an Abandon still waiting to be applied is not weakened to a cancel. If
  // the lock is taken, the request stays in stop_ for the next ApplyStop; otherwise an empty step
  // is enough to apply it here.
  stop_.compare_exchange_strong(none, Stop::kCancel);
  const std::unique_lock lock(machineMutex_, std::try_to_lock);
  if (lock.owns_lock()) Drive([] {});
}

void FileTransfer::Abandon(std::string_view why) {
  if (!running_) return;
  // The reason and the silence are set before the request, since another thread may act on stop_
  // at once. The plain assignment of kAbandon overrides a waiting cancel.
  abandoned_ = why;
  silenced_ = true;
  stop_ = Stop::kAbandon;
  const std::unique_lock lock(machineMutex_, std::try_to_lock);
  if (lock.owns_lock()) Drive([] {});
}

Progress FileTransfer::Published() const {
  const std::lock_guard lock(statusMutex_);
  return published_;
}

// Returns a text only when there is something new to show, and the result exactly once, at the
// end. `reason` is written only together with that result.
std::optional<std::string> FileTransfer::TakeStatus(std::string& reason) {
  if (!running_) return std::nullopt;
  Progress progress;
  bool changed = false;
  {
    const std::lock_guard lock(statusMutex_);
    progress = published_;
    // Cleared under the same lock as the copy, so a report that comes later sets it again and is
    // not lost.
    changed = std::exchange(changed_, false);
  }
  if (progress.outcome == Outcome::kRunning) {
    if (!changed) return std::nullopt;
    std::string text = ProgressText(progress);
    // Most blocks change no digit of the text.
    if (text == shown_) return std::nullopt;
    shown_ = text;
    return text;
  }
  // The machine and its files go once the receive thread has let them go.
  const std::unique_lock lock(machineMutex_, std::try_to_lock);
  // The change flag is already used up here, but the next call still gets this far, because the
  // end is recognised by the outcome and not by the flag.
  if (!lock.owns_lock()) return std::nullopt;
  std::string result = ResultText(
      progress, receiveFiles_ ? receiveFiles_->RenamedFiles() : std::vector<xmodem::RenamedFile>{});
  // For XMODEM a finished transfer is enough, whatever filesDone says; otherwise at least one
  // complete file is needed before the folder is named.
  const bool kept = progress.filesDone > 0 ||
                    (progress.protocol == Protocol::kXmodem && progress.outcome == Outcome::kDone);
  reason = !progress.sending && kept && !where_.empty()
               ? "Empfangene Dateien gespeichert in " + where_
               : std::string();
  // The machine goes first, since it was built with references to the stores released after it.
  machine_.reset();
  sendFiles_.reset();
  receiveFiles_.reset();
  where_.clear();
  shown_.clear();
  running_ = false;
  return result;
}

void FileTransfer::LookForAnnouncements(zmodem::Announcements looked) {
  lookForSender_ = looked.sender;
  lookForReceiver_ = looked.receiver;
}

std::optional<zmodem::Announce> FileTransfer::TakeAnnounced() {
  // The exchange hands out an announcement once. There is a single slot, so a newer one replaces
  // one not yet taken.
  const std::uint8_t announced = announced_.exchange(kNoAnnouncement);
  if (announced == kNoAnnouncement) return std::nullopt;
  return static_cast<zmodem::Announce>(announced);
}

std::size_t FileTransfer::Ready(std::span<const std::uint8_t> chunk) {
  const std::lock_guard lock(machineMutex_);
  return Idle() ? zmodem::ReadyBytes(chunk, Looked()) : chunk.size();
}

std::size_t FileTransfer::TakeAnnouncement(std::span<const std::uint8_t> chunk) {
  const std::optional<zmodem::Announced> found = zmodem::AnnouncedAtFront(chunk, Looked());
  if (!found) return 0;
  // Stored before the callback, so that TakeAnnounced finds it from there. The callback runs while
  // OnReceived holds machineMutex_.
  announced_ = static_cast<std::uint8_t>(found->who);
  if (whenAnnounced_) whenAnnounced_();
  return found->length;
}

// Returns how many bytes from the front of the chunk were used up here; the rest is the caller's
// to show.
std::size_t FileTransfer::OnReceived(std::span<const std::uint8_t> chunk) {
  const std::lock_guard lock(machineMutex_);
  const bool machineRuns = machine_ && !machine_->Finished();
  // Without a transfer or a drain the chunk is the screen's: no clock is asked for it.
  if (Idle()) {
    // A finished machine stays until TakeStatus collects the result and until then is still told
    // what arrives.
    if (machine_) machine_->HeardAfterEnd(chunk);
    return TakeAnnouncement(chunk);
  }
  const Clock::time_point now = clock_();
  std::size_t taken = 0;
  // If a waiting stop ends the machine first, the step is skipped and `taken` stays 0. The whole
  // chunk then goes to Drain, which swallows it if a cancelled receive has just begun draining.
  if (machineRuns) Drive([&] { taken = machine_->OnBytes(chunk, now); });
  return taken + Drain(chunk.subspan(taken), now);
}

// A chunk that arrives once the machine has ended goes to the screen again (the target's
// prompt after the transfer, say), unless a cancelled sender is still sending.
std::size_t FileTransfer::Drain(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  if (!draining_ || bytes.empty()) return 0;
  // Checked only when bytes arrive: the chunk that comes after a long enough pause ends the drain
  // and is itself passed on. As each swallowed chunk restarts the pause, the second limit ends the
  // drain for a sender that never pauses.
  if (now - drainHeard_ >= kDrainQuiet || now - drainStarted_ >= kLongestDrain) {
    draining_ = false;
    return 0;
  }
  drainHeard_ = now;
  return bytes.size();
}

void FileTransfer::SendBytes(std::span<const std::uint8_t> bytes) {
  // After an Abandon the machine may still try to send, but nothing more reaches the line.
  if (!silenced_) line_(bytes);
}

void FileTransfer::Report(const xmodem::Progress& progress) {
  // Taken while machineMutex_ is held. TakeStatus gives this lock back before it tries for the
  // other one, so the two are never waited for in opposite orders.
  const std::lock_guard lock(statusMutex_);
  published_ = progress;
  changed_ = true;
}

// "BIG.BIN 12 von 64 KiB"; "2 von 3 Dateien, TWO.TXT 40 %"; receiving YMODEM, where the
// sender decides how many: "Datei 2, TWO.TXT 40 %".
std::string FileTransfer::Detail(const Progress& progress) const {
  if (progress.protocol == Protocol::kXmodem) {
    return name_ + " " + Amount(progress.bytesDone, progress.bytesTotal);
  }
  if (progress.fileNumber == 0) return "noch keine Datei";
  // A file count of 0 means the number of files is not known, so only the current file's number is
  // given.
  std::string text = progress.fileCount > 0 ? std::to_string(progress.fileNumber) + " von " +
                                                  std::to_string(progress.fileCount) + " Dateien"
                                            : "Datei " + std::to_string(progress.fileNumber);
  text += ", " + progress.fileName + " ";
  if (!progress.bytesTotal) return text + Amount(progress.bytesDone, std::nullopt);
  const std::uint64_t percent = *progress.bytesTotal == 0
                                    ? kWholePercent
                                    : progress.bytesDone * kWholePercent / *progress.bytesTotal;
  return text + std::to_string(percent) + " %";
}

std::string FileTransfer::ProgressText(const Progress& progress) const {
  const std::string protocol = ProtocolName(progress.protocol);
  // Until a file has begun or a byte has moved there is nothing to count, so the text says whom it
  // waits for: "XMODEM: BIG.BIN, warte auf die Gegenseite …".
  if (progress.fileNumber == 0 && progress.bytesDone == 0) {
    const std::string what = name_.empty() ? std::string() : name_ + ", ";
    return protocol + ": " + what + "warte auf die Gegenseite …";
  }
  return protocol + ": " + Detail(progress);
}

std::optional<FileTransferView> FileTransfer::View(Clock::time_point now) const {
  if (!running_) return std::nullopt;
  // Works on a copy and does not touch the machine, so it can answer while a step is running.
  // After the end it shows the last counts until TakeStatus clears running_.
  const Progress progress = Published();
  FileTransferView view;
  view.percent = Percent(progress);
  std::string& text = view.text;
  text = std::string(ProtocolName(progress.protocol)) +
         (progress.sending ? " senden: " : " empfangen: ");
  if (progress.protocol == Protocol::kXmodem) {
    text += name_;
  } else if (progress.fileNumber == 0) {
    text += "noch keine Datei";
  } else {
    text += "Datei " + std::to_string(progress.fileNumber);
    if (progress.fileCount > 0) text += " von " + std::to_string(progress.fileCount);
    text += ", " + progress.fileName;
  }
  text += "\n" + Number(progress.bytesDone);
  if (progress.bytesTotal) text += " von " + Number(*progress.bytesTotal);
  text += " Bytes";
  // For a single file the batch total would only repeat the line's first figures.
  if (progress.bytesAllTotal && progress.fileCount > 1) {
    text += "; insgesamt " + Number(progress.bytesAll) + " von " + Number(*progress.bytesAllTotal) +
            " Bytes";
  }
  if (view.percent) text += " (" + std::to_string(*view.percent) + " %)";
  if (const std::string speed = Speed(progress); !speed.empty()) text += "\n" + speed;
  text += "\n" + Counted(progress.retries, "Wiederholung", "Wiederholungen") + ", " +
          Counted(progress.errors, "Fehler", "Fehler");
  if (progress.outcome == Outcome::kRunning && now - progress.lastHeard >= kSilenceShown &&
      progress.deadline > now) {
    // Rounded up, so 2.3 s left reads "3 s" and the countdown does not show 0 while the deadline
    // is still ahead.
    const auto left = std::chrono::ceil<std::chrono::seconds>(progress.deadline - now);
    text += "\nwartet auf Antwort, " + std::to_string(left.count()) + " s";
  }
  return view;
}

std::string FileTransfer::ResultText(const Progress& progress,
                                     const std::vector<xmodem::RenamedFile>& renamed) const {
  const std::string protocol = ProtocolName(progress.protocol);
  // What a YMODEM receive did with names: files stored under a free name, files dropped.
  std::string stored;
  if (progress.protocol != Protocol::kXmodem && !progress.sending) {
    // A completed transfer states its file count in the main sentence, so only one that broke off
    // adds it here.
    if (progress.outcome != Outcome::kDone && progress.filesDone > 0) {
      stored += "; " + Files(progress.filesDone) + " gespeichert";
    }
    if (progress.filesSkipped > 0) {
      stored += "; " + std::to_string(progress.filesSkipped) + " ohne brauchbaren Namen verworfen";
    }
    for (const auto& file : renamed) {
      stored += "; " + file.sentAs + " gespeichert als " + PathText(file.storedAs.filename());
    }
  }
  const auto failed = [&](std::string_view why) {
    return protocol + " fehlgeschlagen: " + std::string(why) + ", " + Detail(progress) + stored;
  };
  switch (progress.outcome) {
    case Outcome::kRunning:
    case Outcome::kDone:
      break;
    case Outcome::kCancelled:
      return protocol + " abgebrochen: " + Detail(progress) + stored;
    case Outcome::kCancelledByPeer:
      return protocol + " von der Gegenseite abgebrochen: " + Detail(progress) + stored;
    case Outcome::kLineLost:
      return protocol + " abgebrochen: " + abandoned_ + ", " + Detail(progress) + stored;
    case Outcome::kTimedOut:
      return failed("keine Antwort");
    case Outcome::kTooManyErrors:
      return failed("zu viele Fehler");
    case Outcome::kOutOfStep:
      return failed("Blockfolge gestört");
    case Outcome::kShortFile:
      return failed("Datei kürzer als angekündigt");
    case Outcome::kFileError:
      return failed("Dateifehler: " + progress.error);
  }
  // Reached only by the outcomes that break out of the switch. Two files with 3000 bytes sent in
  // 12 s read "YMODEM: 2 Dateien gesendet, 3.000 Bytes in 12 s, 250 B/s".
  const std::string verb = progress.sending ? " gesendet, " : " empfangen, ";
  if (progress.protocol == Protocol::kXmodem) {
    return protocol + ": " + name_ + verb + Number(progress.bytesDone) + " Bytes" +
           Timing(progress);
  }
  return protocol + ": " + Files(progress.filesDone) + verb + Number(progress.bytesAll) + " Bytes" +
         Timing(progress) + stored;
}

}  // namespace marlin
