#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/SessionEvents.h"

namespace marlin::test {

// What a session told its view, for tests that drive a session without a window.
class RecordedEvents final : public SessionEvents {
 public:
  void Status(std::string_view text, std::string_view reason) override {
    statuses.emplace_back(text);
    reasons.emplace_back(reason);
    shown.emplace_back(text);
  }
  void ViewBack(std::optional<std::string_view> text) override {
    viewBack = text ? std::optional<std::string>(*text) : std::nullopt;
    if (text) shown.emplace_back(*text);
  }
  void Alert(std::string_view text) override { alerts.emplace_back(text); }
  bool Confirm(std::string_view /*question*/) override { return confirmAnswer; }
  void RepaintNow() override {}
  void FocusSink() override {}
  void LoggingStopped(std::string_view /*why*/) override {}
  void ScanFinished(const std::vector<ScannedPort>& /*ports*/) override {}
  void PaceAt(Clock::time_point when) override { paceAt = when; }
  void Bell() override {}
  void Wake() override { ++wakes; }
  void LineNews() override { ++lineNews; }
  void ScreenChanged() override { ++screenChanges; }

  std::string LastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }
  std::string LastReason() const { return reasons.empty() ? std::string() : reasons.back(); }
  // What the status line shows now, the view's text included.
  std::string LastShown() const { return shown.empty() ? std::string() : shown.back(); }
  bool Showed(std::string_view prefix) const {
    return std::any_of(statuses.begin(), statuses.end(),
                       [&](const std::string& s) { return s.starts_with(prefix); });
  }

  bool confirmAnswer = true;  // the user's answer to every question
  std::vector<std::string> statuses;
  std::vector<std::string> reasons;  // the reason each status came with
  // Every text the status line showed, the view's texts among them, in order.
  std::vector<std::string> shown;
  std::vector<std::string> alerts;
  std::optional<std::string> viewBack;
  std::optional<Clock::time_point> paceAt;
  std::atomic<int> wakes{0};
  std::atomic<int> lineNews{0};
  std::atomic<int> screenChanges{0};
};

}  // namespace marlin::test
