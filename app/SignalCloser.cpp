/*
 * Turns a closing signal into CloseRequested on the event loop, by watching the descriptor of
 * signals_; without one, it does nothing.
 */
#include "app/SignalCloser.h"

namespace marlin {

SignalCloser::SignalCloser() {
  if (signals_.WakeDescriptor() < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(signals_.WakeDescriptor(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalCloser::SignalArrived);
}

void SignalCloser::SignalArrived() {
  signals_.Drain();
  emit CloseRequested();
}

}  // namespace marlin
