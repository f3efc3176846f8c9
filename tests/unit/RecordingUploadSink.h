#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/ReceiveWorker.h"
#include "transfer/Upload.h"

namespace marlin::test {

// Plays the window for the upload: keeps everything sent and shown, and lets a test act
// during a pause, when the receiver's answer may arrive.
class RecordingUploadSink : public UploadSink {
 public:
  void SendBytes(std::string_view bytes) override { sent.append(bytes); }
  void SetStatus(std::string_view text) override { statuses.emplace_back(text); }
  void RepaintNow() override { ++repaints; }
  void FocusSink() override { ++focuses; }
  void Pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    if (duringPause) duringPause();
  }

  std::string sent;
  std::vector<std::string> statuses;
  std::vector<std::chrono::milliseconds> pauses;
  int repaints = 0;
  int focuses = 0;
  std::function<void()> duringPause;
};

// Answers "..Q" to every block until the upload has ended or been abandoned.
inline void AnswerEveryBlock(UploadState& upload, std::atomic<char>& replyState) {
  while (upload.BlocksLeft() > 0) {
    replyState.store(kReplyNext);
    upload.Pump();
  }
}

}  // namespace marlin::test
