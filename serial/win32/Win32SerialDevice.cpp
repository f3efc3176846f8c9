// The min and max macros would break std::numeric_limits<...>::max().
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <limits>
#include <optional>
#include <string>

#include "serial/DeviceName.h"
#include "serial/SerialDevice.h"

namespace marlin {

namespace {

// Owns one kernel handle and closes it exactly once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A COM port through the kernel32 serial calls, on a synchronous handle.
class Win32SerialDevice final : public SerialDevice {
 public:
  bool Open(std::int32_t port, const std::filesystem::path& /*portsDir*/) override {
    Close();
    const std::optional<std::string> name = ComDeviceName(port);
    if (!name) return false;
    // Share mode 0: nobody else may hold the port while it is open here.
    handle_.Reset(::CreateFileA(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle_.Valid();
  }

  bool IsOpen() const override { return handle_.Valid(); }

  void Close() override { handle_.Reset(); }

  bool GetState(LineSettings& settings) override {
    dcb_ = DCB{};
    dcb_.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle_.Get(), &dcb_)) return false;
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
    return ::SetCommState(handle_.Get(), &dcb_) != FALSE;
  }

  std::int32_t QueuedInput() override {
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears a pending line error, which would otherwise stop further reads.
    if (!::ClearCommError(handle_.Get(), &errors, &status)) return 0;
    constexpr DWORD kMaxCount = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(status.cbInQue < kMaxCount ? status.cbInQue : kMaxCount);
  }

  std::int32_t Read(std::uint8_t* buffer, std::int32_t n) override {
    if (n <= 0) return 0;
    DWORD got = 0;
    if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(n), &got, nullptr)) return 0;
    return static_cast<std::int32_t>(got);
  }

  // A synchronous handle waits in the driver until the byte is queued, so the queue is never
  // reported full here.
  WriteStatus WriteByte(std::uint8_t b) override {
    DWORD written = 0;
    const BOOL ok = ::WriteFile(handle_.Get(), &b, 1, &written, nullptr);
    return ok && written == 1 ? WriteStatus::kWritten : WriteStatus::kFailed;
  }

 private:
  UniqueHandle handle_;
  DCB dcb_{};
};

}  // namespace

// Windows keeps serial programs apart itself: no lock files.
std::unique_ptr<SerialDevice> MakePlatformSerialDevice(const std::filesystem::path& /*lockDir*/) {
  return std::make_unique<Win32SerialDevice>();
}

}  // namespace marlin
