#include "cli/stop_signals.h"

#include <pthread.h>
#include <time.h>

namespace corvane::cli {

BlockedStopSignals::BlockedStopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

BlockedStopSignals::~BlockedStopSignals() {
  // A signal that came after the last wait is taken here, so it does not hit the
  // process once the mask is lifted.
  const timespec none{0, 0};
  while (sigtimedwait(&set_, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int BlockedStopSignals::waitTick() const {
  const timespec tick{0, kTickNanoseconds};
  const int signal = sigtimedwait(&set_, nullptr, &tick);
  return signal > 0 ? signal : 0;
}

}  // namespace corvane::cli
