// The min and max macros would break std::min and std::numeric_limits<...>::max().
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "serial/DeviceName.h"
#include "serial/SerialDevice.h"
#include "serial/win32/Win32Errors.h"

namespace marlin {

namespace {

// Most bytes one write hands the driver. While the line does not take them they wait in a
// write the driver holds, out of reach of the output queue, so they are kept few: about half
// a second at 9600 Bd.
constexpr DWORD kWriteChunk = 512;

// A read for no more than the driver holds returns at once; the one-byte read kept out waits
// for the line to speak, as long as the driver lets a read wait at all (MAXDWORD would mean
// not at all). Writes are overlapped, so their time-outs (none) never hold up the caller.
constexpr DWORD kLongestReadWaitMs = MAXDWORD - 1;
constexpr COMMTIMEOUTS kLineTimeouts{MAXDWORD, MAXDWORD, kLongestReadWaitMs, 0, 0};

// The line's events a WaitCommEvent waits for: the input lines, a break and a line error.
constexpr DWORD kLineEventMask = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;
// Waits that end at once, one after the other, before the driver's wait is given up.
constexpr int kEventsAtOnce = 16;

// How long Close waits for a cancelled read, write or event wait to end. Drivers end one at once;
// the bound is for one that does not, which must not hold up the caller for ever.
constexpr DWORD kCancelWaitMs = 1000;

// Owns one kernel handle (a file or an event) and closes it exactly once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE Get() const { return handle_; }
  // Files are invalid as INVALID_HANDLE_VALUE, events as null.
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A COM port through the kernel32 serial calls, on an overlapped handle: no call ever waits
// for the line. A read of one byte is kept out while the line is open and ends when the line
// speaks, so the line's thread sleeps on its event; Read hands out that byte and then what the
// driver holds. One byte, because Wine ends a pending serial read only once its whole count
// came (the documented MAXDWORD/MAXDWORD time-outs that end it with the first bytes are not
// emulated). A write that the line cannot take at once stays with the driver while the
// caller goes on.
class Win32SerialDevice final : public SerialDevice {
 public:
  ~Win32SerialDevice() override { Close(); }

  bool Open(std::int32_t port, const std::filesystem::path& /*portsDir*/) override {
    Close();
    failure_ = {};
    vanished_ = false;
    const std::optional<std::string> name = ComDeviceName(port);
    if (!name) {
      failure_.kind = OpenFailure::Kind::kNoDevice;
      return false;
    }
    // Share mode 0: nobody else may hold the port while it is open here.
    handle_.Reset(::CreateFileA(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                                nullptr));
    if (!handle_.Valid()) {
      failure_ = Win32OpenFailure(::GetLastError(), *name);
      return false;
    }
    if (!PrepareIo()) {
      failure_ = Win32OpenFailure(::GetLastError(), *name);
      Close();
      return false;
    }
    errors_ = {};
    return true;
  }

  bool IsOpen() const override { return handle_.Valid(); }

  // The read kept out and a write still with the driver are given up. The driver gets back the
  // time-outs it had, for the next program that opens the port.
  void Close() override {
    if (!handle_.Valid()) return;
    CancelRead();
    CancelWrite();
    CancelEventWait();
    if (savedTimeouts_) static_cast<void>(::SetCommTimeouts(handle_.Get(), &*savedTimeouts_));
    savedTimeouts_.reset();
    handle_.Reset();
  }

  bool GetState(LineSettings& settings) override {
    dcb_ = DCB{};
    dcb_.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle_.Get(), &dcb_)) return Failed(false);
    settings.Baud = static_cast<std::int32_t>(dcb_.BaudRate);
    settings.ByteSize = dcb_.ByteSize;
    settings.Parity = dcb_.Parity;
    settings.StopBits = dcb_.StopBits;
    settings.Flow = dcb_.fOutxCtsFlow         ? FlowControl::kRtsCts
                    : dcb_.fOutX || dcb_.fInX ? FlowControl::kXonXoff
                                              : FlowControl::kNone;
    return true;
  }

  // Changes only the four fields the port is configured by; flow control, the parity-check
  // flag and the special characters stay as GetState read them.
  bool SetState(const LineSettings& settings) override {
    dcb_.BaudRate = static_cast<DWORD>(settings.Baud);
    dcb_.ByteSize = settings.ByteSize;
    dcb_.Parity = settings.Parity;
    dcb_.StopBits = settings.StopBits;
    return ::SetCommState(handle_.Get(), &dcb_) != FALSE || Failed(false);
  }

  // The byte the read kept out brought and what the driver holds behind it. While that read
  // is still out nothing counts: the next byte is its own. Once all is handed out, the read
  // goes out again.
  std::int32_t QueuedInput() override {
    LookAtEventWait();
    TakeReadResult();
    COMSTAT status{};
    // Also clears a pending line error, which would otherwise stop further reads.
    if (!ClearErrors(&status)) return Failed(0);
    if (readPending_) return 0;
    queued_ = std::min<DWORD>(status.cbInQue, std::numeric_limits<std::int32_t>::max() - 1);
    if (!heldByte_ && queued_ == 0) StartRead();
    return static_cast<std::int32_t>(queued_) + (heldByte_ ? 1 : 0);
  }

  // Never asks the driver for more than QueuedInput counted in its queue, so the read
  // completes at once: another read beside the one kept out would wait for the line.
  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    if (n <= 0) return 0;
    DWORD count = 0;
    if (heldByte_) {
      buffer[count++] = readByte_;
      heldByte_ = false;
    }
    const DWORD rest = std::min(static_cast<DWORD>(n) - count, queued_);
    if (rest == 0) return static_cast<std::int32_t>(count);
    OVERLAPPED read = FreshOverlapped(readDone_);
    DWORD got = 0;
    if (!::ReadFile(handle_.Get(), buffer + count, rest, nullptr, &read) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return Failed(static_cast<std::int32_t>(count));
    }
    if (!::GetOverlappedResult(handle_.Get(), &read, &got, TRUE)) {
      return Failed(static_cast<std::int32_t>(count));
    }
    got = std::min(got, rest);
    queued_ -= got;
    return static_cast<std::int32_t>(count + got);
  }

  WriteStatus WriteByte(std::uint8_t b) override {
    failedLastWrite_ = false;
    if (WriteSome(&b, 1) == 1) return WriteStatus::kWritten;
    return failedLastWrite_ ? WriteStatus::kFailed : WriteStatus::kQueueFull;
  }

  // Hands the driver chunks while it takes them at once. A chunk it cannot take now stays
  // with it as a pending write and counts as taken; until that write is done, nothing more.
  std::int32_t WriteSome(const std::uint8_t* data, std::int32_t n) override {
    failedLastWrite_ = false;
    std::int32_t taken = 0;
    while (taken < n && !WritePending()) {
      const auto chunk = static_cast<DWORD>(std::min<std::int32_t>(n - taken, kWriteChunk));
      std::memcpy(writeBuffer_.data(), data + taken, chunk);
      write_ = FreshOverlapped(writeDone_);
      writeLength_ = chunk;
      if (!::WriteFile(handle_.Get(), writeBuffer_.data(), chunk, nullptr, &write_) &&
          ::GetLastError() != ERROR_IO_PENDING) {
        return FailedWrite(taken);
      }
      // Done at once or not, the write ends in WritePending, where its count is checked.
      writePending_ = true;
      taken += static_cast<std::int32_t>(chunk);
    }
    return taken;
  }

  OpenFailure LastOpenFailure() const override { return failure_; }
  bool Vanished() const override { return vanished_; }

  // A silent port is asked for its modem lines, the one query that fails at once on a port
  // that went away whatever the driver.
  bool ProbeVanished() override {
    if (vanished_ || !handle_.Valid()) return vanished_;
    DWORD lines = 0;
    if (!::GetCommModemStatus(handle_.Get(), &lines)) Failed(false);
    return vanished_;
  }

  ControlResult SetOutputLine(OutputLine line, bool on) override {
    if (!handle_.Valid()) return ControlRefused(kNoLineControls);
    BOOL done = FALSE;
    switch (line) {
      case OutputLine::kDtr:
        done = ::EscapeCommFunction(handle_.Get(), on ? SETDTR : CLRDTR);
        break;
      case OutputLine::kRts:
        done = ::EscapeCommFunction(handle_.Get(), on ? SETRTS : CLRRTS);
        break;
      case OutputLine::kBreak:
        done = on ? ::SetCommBreak(handle_.Get()) : ::ClearCommBreak(handle_.Get());
        break;
    }
    if (done) return ControlDone();
    const DWORD error = ::GetLastError();
    Failed(false);
    return ControlRefused(std::string(OutputLineName(line)) + " lässt sich nicht schalten: " +
                          std::system_category().message(static_cast<int>(error)));
  }

  std::optional<InputLines> ReadInputLines() override {
    DWORD bits = 0;
    if (!handle_.Valid()) return std::nullopt;
    if (!::GetCommModemStatus(handle_.Get(), &bits)) return Failed(NoLines());
    return InputLines{(bits & MS_CTS_ON) != 0, (bits & MS_DSR_ON) != 0, (bits & MS_RLSD_ON) != 0,
                      (bits & MS_RING_ON) != 0};
  }

  // The read kept out, the write still with the driver (while none is, the line takes bytes
  // now) and the line's events.
  LineWaitSet WaitSet() const override {
    LineWaitSet on;
    if (!handle_.Valid()) return on;
    if (readPending_) on.read = AsWaitHandle(readDone_);
    if (writePending_) {
      on.write = AsWaitHandle(writeDone_);
    } else {
      on.writeNow = true;
    }
    if (eventWaitPending_) on.events = AsWaitHandle(eventDone_);
    return on;
  }

  std::string LineControlsRefusal() const override { return {}; }
  void WatchInputLines(std::function<void()> changed) override {
    inputsChanged_ = std::move(changed);
  }
  // While a WaitCommEvent is out, its end tells of a change; a driver that does not take one
  // is looked at.
  InputWatch InputLinesWatch() const override {
    if (!handle_.Valid()) return InputWatch::kNone;
    return eventWaitPending_ ? InputWatch::kNotified : InputWatch::kLooked;
  }

  // Windows reports which kinds of error occurred since it was last asked, not how many:
  // each kind counts once per look, so the counts are the least that happened.
  std::optional<LineErrorCounts> LineErrors() override {
    if (!handle_.Valid()) return std::nullopt;
    static_cast<void>(WritePending());
    if (!ClearErrors(nullptr)) Failed(false);
    return errors_;
  }

 private:
  // The events the overlapped calls signal, the time-outs that make a read end as soon as
  // bytes come, and the read kept out.
  bool PrepareIo() {
    readDone_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    writeDone_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    eventDone_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readDone_.Valid() || !writeDone_.Valid() || !eventDone_.Valid()) return false;
    COMMTIMEOUTS previous{};
    if (!::GetCommTimeouts(handle_.Get(), &previous)) return false;
    savedTimeouts_ = previous;
    COMMTIMEOUTS timeouts = kLineTimeouts;
    if (!::SetCommTimeouts(handle_.Get(), &timeouts)) return false;
    heldByte_ = false;
    queued_ = 0;
    StartRead();
    if (inputsChanged_ && ::SetCommMask(handle_.Get(), kLineEventMask)) StartEventWait();
    return true;
  }

  static LineWaitSet::Handle AsWaitHandle(const UniqueHandle& event) {
    return reinterpret_cast<LineWaitSet::Handle>(event.Get());
  }

  // Sends the read out again. One that fails at once leaves nothing to wait on: the line's
  // thread then looks at the line, and each look tries again.
  void StartRead() {
    if (readPending_) return;
    queued_ = 0;
    read_ = FreshOverlapped(readDone_);
    if (!::ReadFile(handle_.Get(), &readByte_, 1, nullptr, &read_) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      Failed(false);
      return;
    }
    // Done at once or not, the read ends in TakeReadResult, where its count is taken.
    readPending_ = true;
    TakeReadResult();
  }

  // Takes what the read kept out brought once it has ended; an error that shows the port
  // gone is noted.
  void TakeReadResult() {
    if (!readPending_) return;
    DWORD got = 0;
    const bool succeeded = ::GetOverlappedResult(handle_.Get(), &read_, &got, FALSE) != FALSE;
    if (!succeeded && ::GetLastError() == ERROR_IO_INCOMPLETE) return;
    readPending_ = false;
    heldByte_ = succeeded && got == 1;
    if (!succeeded) Failed(false);
  }

  // As a write is cancelled: by its own OVERLAPPED, and waited for only so long, since its
  // buffer is ours. Bytes it brought meanwhile go with the line.
  void CancelRead() {
    if (!readPending_) return;
    ::CancelIoEx(handle_.Get(), &read_);
    static_cast<void>(::WaitForSingleObject(readDone_.Get(), kCancelWaitMs));
    readPending_ = false;
    heldByte_ = false;
  }

  static std::optional<InputLines> NoLines() { return std::nullopt; }

  // An overlapped WaitCommEvent for the line's events. Its event is among those the line's
  // thread sleeps on; once woken, the thread asks (QueuedInput), without waiting, whether the
  // wait has ended, and only then are the lines read. A driver that refuses the wait leaves
  // the lines to be looked at now and then.
  void StartEventWait() {
    for (int i = 0; i < kEventsAtOnce; ++i) {
      eventMask_ = 0;
      eventWait_ = FreshOverlapped(eventDone_);
      if (!::WaitCommEvent(handle_.Get(), &eventMask_, &eventWait_)) {
        eventWaitPending_ = ::GetLastError() == ERROR_IO_PENDING;
        return;
      }
      // Ended at once: tell, and wait again.
      inputsChanged_();
    }
    // A driver whose wait never stays out is looked at instead.
    eventWaitPending_ = false;
  }

  void LookAtEventWait() {
    if (!eventWaitPending_) return;
    DWORD unused = 0;
    if (!::GetOverlappedResult(handle_.Get(), &eventWait_, &unused, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
      eventWaitPending_ = false;
      Failed(false);
      inputsChanged_();
      return;
    }
    eventWaitPending_ = false;
    inputsChanged_();
    StartEventWait();
  }

  // As a write is cancelled: by its own OVERLAPPED, and waited for only so long.
  void CancelEventWait() {
    if (!eventWaitPending_) return;
    ::CancelIoEx(handle_.Get(), &eventWait_);
    static_cast<void>(::WaitForSingleObject(eventDone_.Get(), kCancelWaitMs));
    eventWaitPending_ = false;
  }

  static OVERLAPPED FreshOverlapped(const UniqueHandle& event) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    return overlapped;
  }

  // Whether the last write is still with the driver. One that ended is done with here:
  // bytes it did not send are counted, and an error that shows the port gone is noted.
  bool WritePending() {
    if (!writePending_) return false;
    DWORD done = 0;
    const bool succeeded = ::GetOverlappedResult(handle_.Get(), &write_, &done, FALSE) != FALSE;
    if (!succeeded && ::GetLastError() == ERROR_IO_INCOMPLETE) return true;
    writePending_ = false;
    errors_.unsent += writeLength_ - std::min(done, writeLength_);
    if (!succeeded) Failed(false);
    return false;
  }

  // The pending write is cancelled by its own OVERLAPPED, so also when another thread
  // started it, and waited for only so long: its buffer is ours and must outlive it.
  void CancelWrite() {
    if (!writePending_) return;
    ::CancelIoEx(handle_.Get(), &write_);
    if (::WaitForSingleObject(writeDone_.Get(), kCancelWaitMs) == WAIT_OBJECT_0) {
      static_cast<void>(WritePending());
    }
    writePending_ = false;
  }

  // Clears the line's error state, which would stop further reads, and counts its errors.
  bool ClearErrors(COMSTAT* status) {
    DWORD errors = 0;
    if (!::ClearCommError(handle_.Get(), &errors, status)) return false;
    if ((errors & CE_FRAME) != 0) ++errors_.framing;
    if ((errors & (CE_OVERRUN | CE_RXOVER)) != 0) ++errors_.overrun;
    if ((errors & CE_RXPARITY) != 0) ++errors_.parity;
    if ((errors & CE_BREAK) != 0) ++errors_.breaks;
    return true;
  }

  std::int32_t FailedWrite(std::int32_t taken) {
    failedLastWrite_ = true;
    return Failed(taken);
  }

  // Notes the error of the call that just failed and passes `result` on.
  template <typename Result>
  Result Failed(Result result) {
    const DWORD error = ::GetLastError();
    if (MeansPortGone(error) || (error == ERROR_OPERATION_ABORTED && !ErrorsClear())) {
      vanished_ = true;
    }
    return result;
  }

  // A driver that aborts calls on a line error wants its errors cleared; a port that went
  // away cannot even do that.
  bool ErrorsClear() { return ClearErrors(nullptr); }

  UniqueHandle handle_;
  UniqueHandle readDone_;
  OVERLAPPED read_{};
  std::uint8_t readByte_ = 0;
  bool readPending_ = false;
  bool heldByte_ = false;  // the read kept out brought readByte_, not handed out yet
  DWORD queued_ = 0;       // bytes in the driver's queue behind it, as last counted
  UniqueHandle writeDone_;
  UniqueHandle eventDone_;
  OVERLAPPED eventWait_{};
  DWORD eventMask_ = 0;
  bool eventWaitPending_ = false;
  std::function<void()> inputsChanged_;
  DCB dcb_{};
  std::optional<COMMTIMEOUTS> savedTimeouts_;
  OVERLAPPED write_{};
  std::array<std::uint8_t, kWriteChunk> writeBuffer_{};
  DWORD writeLength_ = 0;
  bool writePending_ = false;
  LineErrorCounts errors_;
  bool failedLastWrite_ = false;
  bool vanished_ = false;
  OpenFailure failure_;
};

}  // namespace

// Windows keeps serial programs apart itself: no lock files.
std::unique_ptr<SerialDevice> MakePlatformSerialDevice(const std::filesystem::path& /*lockDir*/) {
  return std::make_unique<Win32SerialDevice>();
}

}  // namespace marlin
