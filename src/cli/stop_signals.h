// SIGINT, SIGTERM, SIGHUP and SIGQUIT held back from the process while a command runs,
// and taken by the command itself when it is ready for them, so it can stop cleanly.
#pragma once

#include <signal.h>

#include <stop_token>

namespace corvane::cli {

// Blocks those signals on this thread, and so on every thread started from here on,
// until the scope ends; the signals are then taken with waitTick or waitForSignal.
class BlockedStopSignals {
 public:
  // How long waitTick waits.
  static constexpr long kTickNanoseconds = 100'000'000;

  BlockedStopSignals();
  ~BlockedStopSignals();
  BlockedStopSignals(const BlockedStopSignals&) = delete;
  BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

  // The signal that arrived within one tick, or 0.
  int waitTick() const;
  // The signal that arrived, or 0 when the wait ended without one: at once when `stop` is
  // requested, so a thread that only waits for signals can be joined without waiting out
  // a tick (within a tick when the descriptors it waits on cannot be had).
  int waitForSignal(std::stop_token stop) const;

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace corvane::cli
