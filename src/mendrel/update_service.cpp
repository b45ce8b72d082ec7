/*
 * Sits between the Kit and the page. NewUpdateService routes the Kit's hooks into wrappers that
 * rewrite state_ under a writer lock and emit events to the sink. Each wrapper then calls the hook
 * the caller configured, and an available update may start a thread that runs Update. The page
 * reaches the status and the actions through CallMethod. Shutdown stops the Kit and refuses new
 * automatic tasks; the destructor also joins the tasks still running before it drops the Kit.
 */
#include "mendrel/update_service.h"

#include <atomic>
#include <new>

#include "support/log.h"
#include "support/text.h"

namespace mendrel {

using corvane::support::Error;
using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

constexpr std::string_view kNotConfigured = "mendrel is not configured";

}  // namespace

// The service is built first so that the wrappers can capture its address. They hold a raw
// pointer, which stays valid because the destructor resets kit_ itself, after its threads are
// joined.
std::unique_ptr<UpdateService> NewUpdateService(Config cfg) {
  std::unique_ptr<UpdateService> service(new UpdateService());
  UpdateService* self = service.get();
  // This copy is taken before the hooks in cfg are replaced, so configured_ keeps the caller's own
  // hooks and the wrappers can call them without calling themselves.
  service->configured_ = cfg;
  cfg.OnUpdateAvailable = [self](const std::string& v) { self->onUpdateAvailable(v); };
  cfg.OnUpdating = [self](const std::string& v) { self->onUpdating(v); };
  cfg.OnUpdated = [self](const std::string& v) { self->onUpdated(v); };
  cfg.OnUpdateFailed = [self](const Error& e) { self->onUpdateFailed(e); };
  service->kit_ = Kit::New(std::move(cfg));
  return service;
}

UpdateService::~UpdateService() {
  // Dropping the stop callback first means the application's context can no longer call Stop on
  // the Kit while it is being torn down.
  onContextStop_.reset();
  // The periodic task ends first, so no hook starts another automatic update, and the
  // transfers in progress end; then the automatic updates still running are waited for,
  // since they use the Kit.
  if (kit_) kit_->Stop();
  std::vector<AutoTask> tasks;
  {
    corvane::support::MutexLock lock(tasksMu_);
    closing_ = true;
    // The list is swapped out, with closing_ set, under the lock. Later startAutoUpdate calls then
    // add nothing, and the joins below run without tasksMu_, which autoUpdate also takes and would
    // otherwise deadlock on.
    tasks.swap(autoTasks_);
  }
  for (auto& task : tasks) {
    // When the last owner is released on an automatic-update thread, joining that thread from
    // itself would fail, so it is detached instead.
    if (task.thread.get_id() == std::this_thread::get_id()) {
      task.thread.detach();
    } else if (task.thread.joinable()) {
      task.thread.join();
    }
  }
  kit_.reset();
}

void UpdateService::setEventSink(std::shared_ptr<EventSink> sink) {
  corvane::support::MutexLock lock(sinkMu_);
  sink_ = std::move(sink);
}

void UpdateService::emit(std::string_view name, const Json& payload) const {
  std::shared_ptr<EventSink> sink;
  {
    corvane::support::MutexLock lock(sinkMu_);
    // The sink is copied under the lock and called outside it, so a slow Emit never holds up
    // setEventSink.
    sink = sink_;
  }
  if (sink) sink->Emit(name, payload);
}

void UpdateService::setState(const std::function<void(UpdateStatus&)>& change) {
  corvane::support::WriterLock lock(stateMu_);
  // Events are only emitted after this returns, so the sink never runs while stateMu_ is held.
  change(state_);
}

void UpdateService::emitState() const {
  UpdateStatus copy;
  {
    corvane::support::ReaderLock lock(stateMu_);
    copy = state_;
  }
  emit(kEventState, toJson(copy));
}

void UpdateService::onUpdateAvailable(const std::string& version) {
  // The status changes before any event goes out, so a page that asks for UpdateState on hearing
  // the event already sees the new version. RestartRequired stays true once an update was
  // installed in this run.
  setState([&](UpdateStatus& s) REQUIRES(stateMu_) {
    s.Status = kStatusAvailable;
    s.Version = corvane::support::trimSpace(version);
    s.Error.clear();
    s.RestartRequired = installed_;
  });
  // The event carries the version exactly as the Kit passed it; only the stored status is trimmed.
  emit(kEventUpdate, version);
  emitState();
  if (configured_.OnUpdateAvailable) configured_.OnUpdateAvailable(version);
  // The update runs on its own thread, so this hook returns without waiting for the download.
  if (configured_.AutoUpdateOnAvailable) startAutoUpdate(version);
}

void UpdateService::onUpdating(const std::string& version) {
  setState([&](UpdateStatus& s) REQUIRES(stateMu_) {
    s.Status = kStatusUpdating;
    s.Version = corvane::support::trimSpace(version);
    s.Error.clear();
    s.RestartRequired = installed_;
  });
  emit(kEventUpdating, version);
  emitState();
  if (configured_.OnUpdating) configured_.OnUpdating(version);
}

void UpdateService::onUpdated(const std::string& version) {
  setState([&](UpdateStatus& s) REQUIRES(stateMu_) {
    // installed_ is set inside the writer-locked change because it is guarded by stateMu_.
    installed_ = true;
    s.Status = kStatusUpdated;
    s.Version = corvane::support::trimSpace(version);
    s.Error.clear();
    s.RestartRequired = true;
  });
  emit(kEventUpdated, version);
  emitState();
  if (configured_.OnUpdated) configured_.OnUpdated(version);
}

void UpdateService::onUpdateFailed(const Error& error) {
  const std::string text = error.message();
  // Version is left as it was, so a failed status still names the version that was being
  // installed.
  setState([&](UpdateStatus& s) REQUIRES(stateMu_) {
    s.Status = kStatusFailed;
    s.Error = text;
    s.RestartRequired = installed_;
  });
  emit(kEventFailed, text);
  emitState();
  if (configured_.OnUpdateFailed) configured_.OnUpdateFailed(error);
}

void UpdateService::startAutoUpdate(const std::string& version) {
  // closing_ is checked and the task is added under one lock, so the destructor's swap cannot slip
  // in between them.
  corvane::support::MutexLock lock(tasksMu_);
  if (closing_) return;
  // Join the tasks that have finished, so the list stays short.
  for (auto it = autoTasks_.begin(); it != autoTasks_.end();) {
    // done is stored as the thread's last step, so joining a task marked done returns promptly.
    if (it->done->load()) {
      it->thread.join();
      it = autoTasks_.erase(it);
    } else {
      ++it;
    }
  }
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Capacity is reserved before the thread exists. Growing the vector after the thread started
    // could throw and destroy a joinable std::thread, which ends the program; with room reserved,
    // push_back does not reallocate.
    autoTasks_.reserve(autoTasks_.size() + 1);
    autoTasks_.push_back({std::thread([this, version, done] {
                            autoUpdate(version);
                            done->store(true);
                          }),
                          done});
  } catch (const std::exception& error) {
    // A thread that cannot be started throws std::system_error; the automatic update is then only
    // logged.
    corvane::support::logLine("mendrel: automatic update to " + version +
                              " failed: " + error.what());
  }
}

void UpdateService::autoUpdate(const std::string& version) {
  // Held for the whole run, so a second automatic task waits here until the first one has
  // finished.
  corvane::support::MutexLock one(autoUpdateMu_);
  if (!kit_) return;
  {
    // One that waited for its turn while the program closed has nothing left to do.
    corvane::support::MutexLock lock(tasksMu_);
    if (closing_) return;
  }
  // This thread has no caller, so a failure is only written to the log.
  if (auto updated = Update(); !updated) {
    corvane::support::logLine("mendrel: automatic update to " + version +
                              " failed: " + updated.error().message());
  }
}

std::string UpdateService::ServiceName() const {
  return "mendrel.UpdateService";
}

Status UpdateService::ServiceStartup(std::stop_token context, const ServiceOptions&) {
  // The initial status goes out even when the service is not configured.
  emitState();
  if (!kit_) return fail(std::string(kNotConfigured));
  // The first check runs here, on the application's start-up; closing the window while it
  // waits on the network ends it.
  if (context.stop_possible()) {
    // A stop_callback runs at once if stop was already requested. It captures the raw Kit pointer,
    // which the destructor's reset of onContextStop_ keeps from outliving the Kit.
    onContextStop_.emplace(context, std::function<void()>([kit = kit_.get()] { kit->Stop(); }));
  }
  if (kit_->Enabled()) return kit_->Start();
  corvane::support::logLine("mendrel: updater disabled (set update base URL to enable)");
  return {};
}

Status UpdateService::ServiceShutdown() {
  {
    corvane::support::MutexLock lock(tasksMu_);
    // Hooks that arrive later start no task, and tasks waiting on autoUpdateMu_ return without
    // updating. The threads themselves are joined only in the destructor.
    closing_ = true;
  }
  if (kit_) kit_->Stop();
  return {};
}

std::string UpdateService::CurrentVersion() const {
  // Without a Kit the page gets an empty string instead of an error.
  return kit_ ? kit_->CurrentVersion() : "";
}

std::string UpdateService::AvailableUpdateVersion() const {
  return kit_ ? kit_->AvailableUpdateVersion() : "";
}

UpdateStatus UpdateService::UpdateState() const {
  corvane::support::ReaderLock lock(stateMu_);
  return state_;
}

Status UpdateService::Update() {
  if (!kit_) return fail(std::string(kNotConfigured));
  return kit_->Update();
}

Status UpdateService::Restart() {
  if (!kit_) return fail(std::string(kNotConfigured));
  return kit_->Restart();
}

std::vector<std::string> UpdateService::MethodNames() const {
  return {"CurrentVersion", "AvailableUpdateVersion", "UpdateState", "Update", "Restart"};
}

Result<Json> UpdateService::CallMethod(std::string_view method, const Json& arguments) {
  try {
    // Only null or an empty array is accepted; for example, ["x"] or {} passed to Update fails
    // with "Update takes no arguments".
    if (!arguments.is_null() && !(arguments.is_array() && arguments.empty())) {
      return fail(std::string(method) + " takes no arguments");
    }
    if (method == "CurrentVersion") return Json(CurrentVersion());
    if (method == "AvailableUpdateVersion") return Json(AvailableUpdateVersion());
    if (method == "UpdateState") return toJson(UpdateState());
    if (method == "Update" || method == "Restart") {
      // Both actions report success to the page as a JSON null.
      const Status done = method == "Update" ? Update() : Restart();
      if (!done) return std::unexpected(done.error());
      return Json(nullptr);
    }
    return fail("unknown method " + std::string(method));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& error) {
    return fail(std::string("unexpected failure: ") + error.what());
  }
}

}  // namespace mendrel
