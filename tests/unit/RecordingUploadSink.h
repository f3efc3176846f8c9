#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/ReplyWatcher.h"
#include "transfer/Upload.h"

namespace marlin::test {

// Plays the window and the line for the upload: keeps everything sent and shown, runs a
// clock the test moves, and answers the question before a running upload is ended.
class RecordingUploadSink : public UploadSink {
 public:
  bool SendBytes(std::string_view bytes) override {
    if (lineRefuses) return false;
    sent.append(bytes);
    return true;
  }
  bool LineBusy() override { return lineBusy; }
  std::int32_t LineBaud() override { return baud; }
  FlowControl LineFlow() override { return flow; }
  Clock::time_point Now() override { return now; }
  void SetStatus(std::string_view text) override { statuses.emplace_back(text); }
  void RepaintNow() override { ++repaints; }
  void FocusSink() override { ++focuses; }
  void Pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }
  bool AskToAbort() override {
    ++questions;
    return answer;
  }

  std::string sent;
  std::vector<std::string> statuses;
  std::vector<std::chrono::milliseconds> pauses;
  int repaints = 0;
  int focuses = 0;
  int questions = 0;
  bool answer = false;
  bool lineBusy = false;
  bool lineRefuses = false;
  std::int32_t baud = 9600;
  FlowControl flow = FlowControl::kNone;
  Clock::time_point now{};
};

inline constexpr std::chrono::milliseconds kTick{50};

// One display tick: the clock moves on and the upload pump runs.
inline void Tick(UploadState& upload, RecordingUploadSink& sink) {
  sink.now += kTick;
  upload.Pump();
}

inline bool Running(const UploadState& upload) {
  return upload.Phase() == UploadPhase::kStarting || upload.Phase() == UploadPhase::kWaiting ||
         upload.Phase() == UploadPhase::kEnding || upload.Phase() == UploadPhase::kAborting;
}

// A line from the receiver, as the receive worker hands it to the watcher.
inline void Answer(ReplyWatcher& replies, std::string_view line) {
  const std::string bytes = std::string(line) + "\r\n";
  replies.OnReceived({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Plays a receiver that takes every block and reports the end, until the upload is over.
inline void AnswerEveryBlock(UploadState& upload, ReplyWatcher& replies,
                             RecordingUploadSink& sink) {
  while (Running(upload)) {
    if (upload.Phase() == UploadPhase::kWaiting) Answer(replies, "Block ok ..Q");
    if (upload.Phase() == UploadPhase::kEnding) Answer(replies, "Ende des Empfangs");
    if (upload.Phase() == UploadPhase::kAborting) Answer(replies, "ERR: Pruefsumme");
    Tick(upload, sink);
  }
}

}  // namespace marlin::test
