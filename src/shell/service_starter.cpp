/*
 * Runs each service's start-up hook in registration order on one detached thread, and lets callers
 * ask whether the service behind a full method name has started, or wait until it has. start()
 * reads the names and launches the thread; the thread, waiters and finish() share State under one
 * mutex and condition variable. A failing hook ends the run and wakes every waiter, and finish()
 * or destruction stops it before the next hook.
 */
#include "shell/service_starter.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "support/text.h"

namespace corvane::shell {

using support::fail;

// Shared with the starting thread, which may still run a hook when the application ends.
struct ServiceStarter::State {
  std::vector<std::shared_ptr<Service>> services;
  std::vector<std::string> names;  // read once, before the thread starts
  std::stop_token stop;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t startedCount = 0;  // the first this many have started
  std::optional<support::Error> failure;
  bool finishing = false;
  bool running = false;  // a hook runs now: services[startedCount]'s

  // The position of the service that answers `fullMethodName`, or nothing.
  std::optional<std::size_t> serviceOf(std::string_view fullMethodName) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The name must be followed by a dot: "main.MixerService" matches "main.MixerService.Seek"
      // but not "main.MixerServiceX.Seek". Among several matching names, the first in registration
      // order wins.
      if (fullMethodName.size() > names[i].size() && fullMethodName.starts_with(names[i]) &&
          fullMethodName[names[i].size()] == '.') {
        return i;
      }
    }
    return std::nullopt;
  }
};

ServiceStarter::ServiceStarter(std::vector<std::shared_ptr<Service>> services, std::stop_token stop)
    : state_(std::make_shared<State>()) {
  state_->services = std::move(services);
  state_->stop = std::move(stop);
}

ServiceStarter::~ServiceStarter() {
  std::lock_guard lock(state_->mutex);
  // The thread holds its own share of State, so it can outlive the starter; this flag stops it
  // before its next hook and releases every waiter.
  state_->finishing = true;
  state_->changed.notify_all();
}

support::Status ServiceStarter::start(std::function<void(support::Error)> failed) {
  try {
    for (const std::shared_ptr<Service>& service : state_->services) {
      // Names are read before the thread exists and never change after, so serviceOf reads them
      // without the lock.
      state_->names.push_back(service->name());
    }
  } catch (const std::exception& error) {
    return fail(std::string("cannot name a service: ") + error.what());
  }
  auto run = [state = state_, failed = std::move(failed)] {
    for (std::size_t i = 0; i < state->services.size(); ++i) {
      {
        std::lock_guard lock(state->mutex);
        // Checked only between hooks: a hook already running is not cut short.
        if (state->finishing) return;
        state->running = true;
      }
      support::Status result;
      try {
        result = state->services[i]->startup(state->stop);
      } catch (const std::exception& error) {
        result = fail(error.what());
      } catch (...) {
        result = fail("start-up failed");
      }
      std::unique_lock lock(state->mutex);
      state->running = false;
      if (!result) {
        support::Error error =
            support::Error::wrap("service " + state->names[i], std::move(result.error()));
        state->failure = error;
        state->changed.notify_all();
        // The lock is released before the callback runs, so the callback may call started() or
        // waitUntilStarted() without deadlocking.
        lock.unlock();
        failed(std::move(error));
        return;
      }
      ++state->startedCount;
      state->changed.notify_all();
    }
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the services: ") + error.what());
  }
  return {};
}

bool ServiceStarter::started(std::string_view fullMethodName) const {
  const std::optional<std::size_t> index = state_->serviceOf(fullMethodName);
  std::lock_guard lock(state_->mutex);
  // A method that belongs to no known service has nothing to wait for and counts as started.
  return !index || *index < state_->startedCount;
}

support::Status ServiceStarter::waitUntilStarted(std::string_view fullMethodName) const {
  const std::optional<std::size_t> index = state_->serviceOf(fullMethodName);
  if (!index) return {};
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(
      lock, [&] { return *index < state_->startedCount || state_->failure || state_->finishing; });
  if (*index < state_->startedCount) return {};
  const std::string& name = state_->names[*index];
  if (state_->failure) return fail("service " + name + " did not start");
  return fail("service " + name + " did not start: the application is closing");
}

ServiceStarter::Progress ServiceStarter::finish() {
  std::lock_guard lock(state_->mutex);
  state_->finishing = true;
  state_->changed.notify_all();
  Progress progress;
  progress.started.assign(state_->services.begin(),
                          state_->services.begin() + static_cast<long>(state_->startedCount));
  // For example, with three services, startedCount 1 and running set, finish reports services[0]
  // as started and names[1] as still starting.
  if (state_->running) progress.starting = state_->names[state_->startedCount];
  return progress;
}

}  // namespace corvane::shell
