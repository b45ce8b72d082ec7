// The update library's face towards the page: owns one Kit, keeps the update status,
// turns the Kit's hooks into status changes and events, offers the page five methods,
// and installs available updates on its own when the configuration allows it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "mendrel/kit.h"
#include "mendrel/service_api.h"
#include "mendrel/update_status.h"
#include "support/thread_safety.h"

namespace mendrel {

inline constexpr std::string_view kEventUpdate = "update";
inline constexpr std::string_view kEventUpdating = "update-updating";
inline constexpr std::string_view kEventUpdated = "update-updated";
inline constexpr std::string_view kEventFailed = "update-failed";
inline constexpr std::string_view kEventState = "update-state";

class UpdateService final : public Service {
 public:
  // A service without a controller: its start-up, Update and Restart report that mendrel
  // is not configured. NewUpdateService builds the working one.
  UpdateService() = default;
  ~UpdateService() override;
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Where events go once the application exists; until then (and with null) they are
  // dropped. Set it before the application starts.
  void setEventSink(std::shared_ptr<EventSink> sink) EXCLUDES(sinkMu_);

  // Service.
  std::string ServiceName() const override;
  corvane::support::Status ServiceStartup(std::stop_token context,
                                          const ServiceOptions& options) override;
  corvane::support::Status ServiceShutdown() override;
  std::vector<std::string> MethodNames() const override;
  corvane::support::Result<Json> CallMethod(std::string_view method,
                                            const Json& arguments) override;

  // The page's methods.
  std::string CurrentVersion() const;
  std::string AvailableUpdateVersion() const;
  UpdateStatus UpdateState() const EXCLUDES(stateMu_);
  corvane::support::Status Update();
  corvane::support::Status Restart();

  // The controller, for tests that point its Updater at a fetcher of their own.
  Kit* kitForTesting() { return kit_.get(); }

 private:
  friend std::unique_ptr<UpdateService> NewUpdateService(Config cfg);

  void setState(const std::function<void(UpdateStatus&)>& change) EXCLUDES(stateMu_);
  void emit(std::string_view name, const Json& payload) const EXCLUDES(sinkMu_);
  void emitState() const EXCLUDES(stateMu_);
  void autoUpdate(const std::string& version) EXCLUDES(autoUpdateMu_, tasksMu_);
  void startAutoUpdate(const std::string& version) EXCLUDES(tasksMu_);

  void onUpdateAvailable(const std::string& version);
  void onUpdating(const std::string& version);
  void onUpdated(const std::string& version);
  void onUpdateFailed(const corvane::support::Error& error);

  std::unique_ptr<Kit> kit_;
  Config configured_;  // the hooks and auto-update switch the caller brought
  mutable corvane::support::SharedMutex stateMu_;
  UpdateStatus state_ GUARDED_BY(stateMu_);
  // An update was installed in this run: the running program is older than its file, and
  // the page keeps offering the restart whatever the status says later.
  bool installed_ GUARDED_BY(stateMu_) = false;
  // Held by an automatic update for its whole run: one at a time.
  corvane::support::Mutex autoUpdateMu_;

  mutable corvane::support::Mutex sinkMu_;
  std::shared_ptr<EventSink> sink_ GUARDED_BY(sinkMu_);

  // Automatic-update tasks; finished ones are joined when the next one starts.
  struct AutoTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  corvane::support::Mutex tasksMu_;
  std::vector<AutoTask> autoTasks_ GUARDED_BY(tasksMu_);
  bool closing_ GUARDED_BY(tasksMu_) = false;

  // Ends the Kit's transfers when the application's context ends, even before shutdown.
  std::optional<std::stop_callback<std::function<void()>>> onContextStop_;
};

// Builds the service and its Kit, with the service's wrappers in place of the hooks of
// `cfg` (each wrapper also calls the hook `cfg` brought). Never fails.
std::unique_ptr<UpdateService> NewUpdateService(Config cfg);

}  // namespace mendrel
