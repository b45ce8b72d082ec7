// The update controller: the only way the rest of the program reaches the Updater. It
// checks for a new release at start and then periodically, remembers the version last
// found, installs an update on request, reports through four hooks and restarts the
// program through a configured restart function.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "mendrel/updater.h"

namespace mendrel {

struct Config {
  std::string CurrentVersion;
  std::string BaseURL;   // empty (after trimming) disables updating
  std::string CmdName;   // empty: the executable's base name without its extension
  std::string StateDir;  // relative to the executable's folder; ".mendrel-selfupdate/"
  std::chrono::steady_clock::duration CheckInterval{};  // zero or less: 300 seconds
  std::function<corvane::support::Status()> Restart;    // none: restartCurrentProcess
  std::function<void(std::string_view)> Logger;         // none: the program's line logger
  std::function<void(const std::string&)> OnUpdateAvailable;
  std::function<void(const std::string&)> OnUpdating;
  std::function<void(const std::string&)> OnUpdated;
  std::function<void(const corvane::support::Error&)> OnUpdateFailed;
  // Read by the update service, not by the Kit.
  bool AutoUpdateOnAvailable = false;
};

inline constexpr std::chrono::seconds kDefaultCheckInterval{300};
inline constexpr std::string_view kDefaultStateDir = ".mendrel-selfupdate/";

class Kit {
 public:
  // Applies the defaults; builds an Updater when a base URL is configured. Never fails.
  static std::unique_ptr<Kit> New(Config cfg);
  // Ends the periodic task and waits for a check it is running.
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  bool Enabled() const;
  // Runs the first check on the calling thread, then starts the periodic task. Always
  // succeeds; a failed check is logged.
  corvane::support::Status Start();
  // Ends the periodic task at once, and ends every transfer in progress (a check, an
  // update) soon instead of waiting for the network; until the next Start, transfers
  // fail at once. The program calls it when it closes.
  void Stop();
  std::string CurrentVersion() const;
  std::string AvailableUpdateVersion() const;
  // One check now, on the caller's thread.
  corvane::support::Result<std::string> CheckForUpdates();
  // Checks, then installs when a different version is published.
  corvane::support::Status Update();
  // Calls the restart function; when it succeeds the process does not come back.
  corvane::support::Status Restart();

  // The settings after the defaults were applied.
  Config config() const;
  // Direct access for tests that point the Updater at a fetcher or file system of
  // their own before the Kit is started; null when the Kit is not enabled.
  Updater* updaterForTesting() { return updater_.get(); }

 private:
  explicit Kit(Config cfg);
  corvane::support::Result<std::string> checkForUpdates();
  void logf(std::string_view message) const;
  void notifyFailed(const corvane::support::Error& error) const;
  void runPeriodic(std::stop_token stop, std::chrono::steady_clock::duration interval);
  // Runs `use` on the Updater with the current abort signal, one use at a time.
  template <typename Use>
  auto withUpdater(Updater& updater, Use use);

  mutable std::shared_mutex mu_;
  Config cfg_;
  std::unique_ptr<Updater> updater_;
  std::string availableVersion_;
  std::stop_source stop_;
  bool started_ = false;
  // Raised by Stop, renewed by Start; handed to the Updater for each use.
  std::stop_source abort_;
  // Only one use of the Updater at a time: a periodic check and an update would both
  // rewrite its release information. Never held while a hook runs.
  std::mutex updaterMu_;
  // Periodic tasks, the running one last; stopped ones are joined when the Kit ends.
  std::mutex tasksMu_;
  std::vector<std::jthread> tasks_;
};

// The running executable's base name without its extension (everything from the last
// "."), or the error of finding the executable.
corvane::support::Result<std::string> executableName();
// The extension-free form of one base name: "tool.bin" gives "tool", "a.b.c" gives "a.b".
std::string stripExtension(std::string_view baseName);

// Starts the running executable's file as a new process with the same arguments (after
// the first), environment, working folder and standard streams, then ends this process
// at once with status 0. It returns only when the start fails, with the error.
corvane::support::Status restartCurrentProcess();

}  // namespace mendrel
