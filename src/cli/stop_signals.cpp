#include "cli/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/file_descriptor.h"

namespace corvane::cli {

BlockedStopSignals::BlockedStopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  // A closed terminal or a dropped connection (SIGHUP), and Ctrl-\ (SIGQUIT), stop a
  // command as cleanly as Ctrl-C does.
  sigaddset(&set_, SIGHUP);
  sigaddset(&set_, SIGQUIT);
  // Sent by hand, or when a pipe the command writes to loses its reader: the write then
  // fails with an error instead, and the unfinished output is removed.
  sigaddset(&set_, SIGPIPE);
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

int BlockedStopSignals::waitForSignal(std::stop_token stop) const {
  // The signals (blocked on every thread) and a stop both show as a readable descriptor.
  const support::FileDescriptor signals(::signalfd(-1, &set_, SFD_CLOEXEC));
  const support::FileDescriptor woken(::eventfd(0, EFD_CLOEXEC));
  if (!signals || !woken) return waitTick();  // no descriptors to spare: a tick's wait
  const std::stop_callback wake(stop, [&woken] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(woken.get(), &one, sizeof one);
  });
  pollfd ready[2] = {{signals.get(), POLLIN, 0}, {woken.get(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return waitTick();  // a failed poll waits a tick, as without descriptors
    }
    signalfd_siginfo info{};
    if ((ready[0].revents & POLLIN) != 0 &&
        ::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      return static_cast<int>(info.ssi_signo);
    }
  }
  return 0;
}

}  // namespace corvane::cli
