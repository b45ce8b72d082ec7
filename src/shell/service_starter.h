// Runs the services' start-up hooks in their order on a thread of its own, so that a hook
// that waits (the update service's first check against a server that never answers) never
// holds up the window. A page call to a service waits until that service has started, and
// fails with a clear message when it never will.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service.h"
#include "support/error.h"

namespace corvane::shell {

class ServiceStarter {
 public:
  ServiceStarter(std::vector<std::shared_ptr<Service>> services, std::stop_token stop);
  ~ServiceStarter();
  ServiceStarter(const ServiceStarter&) = delete;
  ServiceStarter& operator=(const ServiceStarter&) = delete;

  // Starts the hooks in order on a new thread. The first failure ends the starting: the
  // services after it never start, and `failed` hears the error ("service NAME: ...") on
  // the starting thread.
  support::Status start(std::function<void(support::Error)> failed);

  // Whether the service that answers `fullMethodName` ("main.MixerService.Play") has
  // started. A name no service answers counts as started: the call fails on its own.
  bool started(std::string_view fullMethodName) const;
  // Waits until that service has started; fails when it failed to start, when a service
  // before it did, or when the application is closing first.
  support::Status waitUntilStarted(std::string_view fullMethodName) const;

  // At exit: waiting calls give up, and no further hook starts. The services whose
  // start-up hooks have completed, in their order (the ones to shut down), and the name of
  // the one whose hook still runs, if any.
  struct Progress {
    std::vector<std::shared_ptr<Service>> started;
    std::optional<std::string> starting;
  };
  Progress finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::shell
