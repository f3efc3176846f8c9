// Loads arbitrary bytes as a package and works the whole chain off, answering every block,
// so that the parser and the block writer see every entry the package yields.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "transfer/ReplyWatcher.h"
#include "transfer/Upload.h"

namespace {

class NullSink : public marlin::UploadSink {
 public:
  bool SendBytes(std::string_view) override { return true; }
  bool LineBusy() override { return false; }
  std::int32_t LineBaud() override { return 9600; }
  // Every look at the clock moves it on by a display tick, so no wait in the upload lasts.
  Clock::time_point Now() override { return now_ += std::chrono::milliseconds(50); }
  void SetStatus(std::string_view) override {}
  void RepaintNow() override {}
  void FocusSink() override {}
  void Pause(std::chrono::milliseconds) override {}
  bool AskToAbort() override { return true; }

 private:
  Clock::time_point now_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(marlin::kTransferBufferSize)) return -1;
  static NullSink sink;
  static marlin::ReplyWatcher replies;
  static marlin::UploadState upload(sink, replies);

  upload.LoadBytes("FUZZ.PKG", std::span(data, size));
  upload.StartPackage();
  // Each round starts the next entry or plays the receiver's next answer, until the chain
  // has ended: every entry takes its blocks, and the end of each file is reported.
  while (upload.Busy()) {
    upload.PackageTick();
    const bool ending = upload.Phase() == marlin::UploadPhase::kEnding;
    const std::string_view answer = ending ? "Ende des Empfangs\r" : "Block ok ..Q\r";
    replies.OnReceived({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
    upload.Pump();
  }
  return 0;
}
