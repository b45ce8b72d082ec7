/*
 * Builds the update controller from a Config with its defaults filled in, and runs checks and
 * installs on its Updater from the caller's thread or from one periodic thread. mu_ guards the
 * settings, the Updater pointer, the last found version and both stop sources. Hooks and the
 * logger are copied under mu_ and called after it is released. Start renews the abort source and
 * spawns the periodic task; Stop raises both sources; the destructor calls Stop and then joins the
 * tasks.
 */
#include "mendrel/kit.h"

#include <condition_variable>
#include <new>

#include "mendrel/executable_path.h"
#include "mendrel/guarded.h"
#include "mendrel/path_util.h"
#include "mendrel/url_policy.h"
#include "support/log.h"
#include "support/text.h"

namespace mendrel {

using corvane::support::Error;
using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

std::string stripExtension(std::string_view baseName) {
  const std::size_t dot = baseName.rfind('.');
  return std::string(dot == std::string_view::npos ? baseName : baseName.substr(0, dot));
}

Result<std::string> executableName() {
  auto path = executablePath();
  if (!path) return path;
  return stripExtension(baseName(*path));
}

std::unique_ptr<Kit> Kit::New(Config cfg) {
  cfg.BaseURL = corvane::support::trimSpace(cfg.BaseURL);
  if (!cfg.BaseURL.empty() && !cfg.BaseURL.ends_with('/')) cfg.BaseURL += '/';
  if (cfg.StateDir.empty()) cfg.StateDir = kDefaultStateDir;
  if (!cfg.StateDir.ends_with('/')) cfg.StateDir += '/';
  if (cfg.CheckInterval <= std::chrono::steady_clock::duration::zero()) {
    cfg.CheckInterval = kDefaultCheckInterval;
  }
  if (!cfg.Restart) cfg.Restart = restartCurrentProcess;
  if (!cfg.Logger) cfg.Logger = corvane::support::logLine;
  if (cfg.CmdName.empty()) {
    if (auto name = executableName()) cfg.CmdName = *name;
  }
  // New code comes from this address: without TLS anyone on the way could serve it.
  if (!cfg.BaseURL.empty() && !isAllowedUpdateURL(cfg.BaseURL)) {
    cfg.Logger("update: refusing update base URL " + cfg.BaseURL +
               ": only https, or http to a loopback address; updates are off");
    // With the URL cleared the constructor builds no Updater, so Enabled reports false.
    cfg.BaseURL.clear();
  }
  return std::unique_ptr<Kit>(new Kit(std::move(cfg)));
}

Kit::Kit(Config cfg) : cfg_(std::move(cfg)) {
  if (cfg_.BaseURL.empty()) return;
  updater_ = std::make_unique<Updater>();
  updater_->CurrentVersion = cfg_.CurrentVersion;
  updater_->ApiURL = cfg_.BaseURL;
  updater_->BinURL = cfg_.BaseURL;
  updater_->DiffURL = cfg_.BaseURL;
  updater_->Dir = cfg_.StateDir;
  updater_->CmdName = cfg_.CmdName;
  updater_->Logger = cfg_.Logger;
}

template <typename Use>
auto Kit::withUpdater(Updater& updater, Use use) {
  // The token is read under the shared lock because Start replaces abort_ under the exclusive
  // lock; each use then sees the signal current at that moment.
  std::stop_token abort;
  {
    std::shared_lock lock(mu_);
    abort = abort_.get_token();
  }
  std::lock_guard one(updaterMu_);
  updater.Abort = abort;
  return use(updater);
}

Kit::~Kit() {
  Stop();
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    if (task.joinable() && task.get_id() != std::this_thread::get_id()) task.join();
    if (task.joinable()) task.detach();  // destroyed from its own hook: nothing to wait for
  }
}

bool Kit::Enabled() const {
  std::shared_lock lock(mu_);
  return updater_ != nullptr;
}

Config Kit::config() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

std::string Kit::CurrentVersion() const {
  std::shared_lock lock(mu_);
  return cfg_.CurrentVersion;
}

std::string Kit::AvailableUpdateVersion() const {
  std::shared_lock lock(mu_);
  return availableVersion_;
}

void Kit::logf(std::string_view message) const {
  std::function<void(std::string_view)> logger;
  {
    std::shared_lock lock(mu_);
    logger = cfg_.Logger;
  }
  if (logger) {
    logger(message);
  } else {
    corvane::support::logLine(message);
  }
}

void Kit::notifyFailed(const Error& error) const {
  std::function<void(const Error&)> hook;
  {
    std::shared_lock lock(mu_);
    hook = cfg_.OnUpdateFailed;
  }
  if (hook) hook(error);
}

Status Kit::Start() {
  std::stop_token stop;
  std::chrono::steady_clock::duration interval;
  {
    std::unique_lock lock(mu_);
    // A second Start while running, or a Start on a disabled Kit, does nothing and still reports
    // success.
    if (started_ || !updater_) return {};
    stop_ = std::stop_source();
    stop = stop_.get_token();
    // After a Stop the abort source stays raised; without a fresh one every transfer would fail at
    // once.
    if (abort_.stop_requested()) abort_ = std::stop_source();
    interval = cfg_.CheckInterval;
    started_ = true;
  }
  // The first check runs on the caller's thread before the periodic task exists, so the two cannot
  // overlap; a failure is only logged.
  if (auto checked = CheckForUpdates(); !checked) {
    logf("update: initial check failed: " + checked.error().message());
  }
  try {
    std::lock_guard lock(tasksMu_);
    // Reserving first means emplace_back cannot reallocate; if starting the thread throws, tasks_
    // is left as it was.
    tasks_.reserve(tasks_.size() + 1);
    tasks_.emplace_back([this, stop, interval] { runPeriodic(stop, interval); });
  } catch (const std::exception& error) {
    // Without a thread there are no periodic checks; the program itself goes on.
    logf(std::string("update: cannot start periodic checks: ") + error.what());
  }
  return {};
}

void Kit::runPeriodic(std::stop_token stop, std::chrono::steady_clock::duration interval) {
  std::mutex waitMu;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    {
      std::unique_lock lock(waitMu);
      // Returns at once when the stop signal is raised.
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    // The wait's predicate is always false, so it ends only at the deadline or on stop; this line
    // tells the two apart.
    if (stop.stop_requested()) return;
    auto checked = CheckForUpdates();
    // A check cut short because the program closes is no failure worth a line.
    if (!checked && !stop.stop_requested()) {
      logf("update: periodic check failed: " + checked.error().message());
    }
    next += interval;
    // Ticks that fell due while the check ran are not made up one by one: at most one
    // further check follows at once, then the task keeps to the original beat.
    const auto now = std::chrono::steady_clock::now();
    // Example: interval 300 s, a check due at 300 ends at 950. next becomes 600, the loop lifts it
    // to 900, which is already past, so one check runs at once and the following one is due at
    // 1200.
    if (next <= now) {
      while (next + interval <= now) next += interval;
    }
  }
}

void Kit::Stop() {
  // Both sources are copied under the lock and raised after it is released, so callbacks
  // registered on their tokens never run while mu_ is held.
  std::stop_source stop(std::nostopstate);
  std::stop_source abort;
  {
    std::unique_lock lock(mu_);
    abort = abort_;
    // Taking stop_ out and leaving nostopstate makes a second Stop leave the periodic part alone.
    // The abort is raised on every call, even when the Kit was never started.
    if (started_ && stop_.stop_possible()) {
      stop = stop_;
      stop_ = std::stop_source(std::nostopstate);
      started_ = false;
    }
  }
  abort.request_stop();
  if (stop.stop_possible()) stop.request_stop();
}

Result<std::string> Kit::CheckForUpdates() {
  return guarded([&] { return checkForUpdates(); });
}

Result<std::string> Kit::checkForUpdates() {
  Updater* updater = nullptr;
  {
    std::shared_lock lock(mu_);
    updater = updater_.get();
  }
  if (updater == nullptr) return std::string();
  Result<std::string> found = withUpdater(*updater, [](Updater& u) { return u.UpdateAvailable(); });
  if (!found) return found;
  bool changed = false;
  std::function<void(const std::string&)> hook;
  {
    std::unique_lock lock(mu_);
    // Example: checks that find "2.0", "2.0" and then "" call the hook for the first and the
    // third.
    changed = *found != availableVersion_;
    availableVersion_ = *found;
    hook = cfg_.OnUpdateAvailable;
  }
  if (changed && hook) hook(*found);
  return found;
}

Status Kit::Update() {
  return guarded([&]() -> Status {
    Updater* updater = nullptr;
    std::function<void(const std::string&)> onUpdating;
    std::function<void(const std::string&)> onUpdated;
    {
      std::shared_lock lock(mu_);
      updater = updater_.get();
      onUpdating = cfg_.OnUpdating;
      onUpdated = cfg_.OnUpdated;
    }
    if (updater == nullptr) return fail("updater is not configured");
    // This check uses the Updater once and the install below uses it again. updaterMu_ is free
    // between the two, so a periodic check may run in that gap.
    auto version = checkForUpdates();
    if (!version) {
      notifyFailed(version.error());
      return std::unexpected(version.error());
    }
    // Nothing to install: success, and neither OnUpdating nor OnUpdated is called.
    if (version->empty()) return {};
    if (onUpdating) onUpdating(*version);
    const Status installed = withUpdater(*updater, [](Updater& u) { return u.Update(); });
    if (!installed) {
      notifyFailed(installed.error());
      return installed;
    }
    if (onUpdated) onUpdated(*version);
    return {};
  });
}

Status Kit::Restart() {
  std::function<Status()> restart;
  {
    std::shared_lock lock(mu_);
    // The function is copied under the lock and called outside it, so a restart function may
    // itself call into the Kit.
    restart = cfg_.Restart;
  }
  if (!restart) return fail("restart function is not configured");
  return guarded([&] { return restart(); });
}

}  // namespace mendrel
