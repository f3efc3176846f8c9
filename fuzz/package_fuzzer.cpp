// Loads arbitrary bytes as a package and works the whole chain off, answering every block,
// so that the parser and the block writer see every entry the package yields.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "terminal/ReceiveWorker.h"
#include "transfer/Upload.h"

namespace {

class NullSink : public marlin::UploadSink {
 public:
  void SendBytes(std::string_view) override {}
  void SetStatus(std::string_view) override {}
  void RepaintNow() override {}
  void FocusSink() override {}
  void Pause(std::chrono::milliseconds) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(marlin::kTransferBufferSize)) return -1;
  static NullSink sink;
  static std::atomic<char> reply{marlin::kReplyNone};
  static marlin::UploadState upload(sink, reply);

  upload.LoadBytes("FUZZ.PKG", std::span(data, size));
  upload.StartPackage();
  // Every tick starts one entry or ends the chain; an entry without data pauses it for good.
  while (upload.FilesLeft() > 0) {
    upload.PackageTick();
    while (upload.BlocksLeft() > 0) {
      reply.store(marlin::kReplyNext);
      upload.Pump();
    }
    if (!upload.CurrentFileName().empty()) break;
  }
  return 0;
}
