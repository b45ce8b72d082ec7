#include "app/update/update_settings.h"

#include <charconv>

#include "app/update/restart.h"
#include "app/update/update_build_settings.h"
#include "support/text.h"

namespace corvane::app {

namespace {

std::string orDefault(std::string_view raw, std::string_view fallback) {
  std::string value = support::trimSpace(raw);
  return value.empty() ? std::string(fallback) : value;
}

std::chrono::seconds interval(std::string_view raw) {
  std::string_view text = raw;
  const std::string trimmed = support::trimSpace(raw);
  text = trimmed;
  if (text.starts_with('+')) text.remove_prefix(1);  // "+60" is a decimal number too
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Beyond what the controller's clock can count, a value is as unusable as "abc".
  constexpr long long kLongest = std::chrono::steady_clock::duration::max().count() / 1000000000;
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > kLongest) {
    return kDefaultUpdateCheckInterval;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

UpdateSettings effectiveUpdateSettings(std::string_view baseURL, std::string_view appName,
                                       std::string_view stateDir,
                                       std::string_view checkIntervalSeconds) {
  return UpdateSettings{
      .baseURL = orDefault(baseURL, kDefaultUpdateBaseURL),
      .appName = orDefault(appName, kDefaultUpdateAppName),
      .stateDir = orDefault(stateDir, kDefaultUpdateStateDir),
      .checkInterval = interval(checkIntervalSeconds),
  };
}

UpdateSettings buildUpdateSettings() {
  UpdateSettings settings =
      effectiveUpdateSettings(build::kUpdateBaseURL, build::kUpdateAppName, build::kUpdateStateDir,
                              build::kUpdateCheckIntervalSeconds);
  settings.updates = build::kUpdates;
  return settings;
}

mendrel::Config updateConfig(std::string appVersion, const UpdateSettings& settings,
                             bool autoApply) {
  mendrel::Config cfg;
  cfg.CurrentVersion = std::move(appVersion);
  // The empty address is the library's own way of being off; the base URL's fall-back to
  // its default applies to the text of the setting only.
  cfg.BaseURL = settings.updates ? settings.baseURL : std::string();
  cfg.CmdName = settings.appName;
  cfg.StateDir = settings.stateDir;
  cfg.CheckInterval = settings.checkInterval;
  cfg.Restart = restartWithUpdatedExecutable(settings.appName);
  cfg.AutoUpdateOnAvailable = settings.updates && autoApply;
  return cfg;
}

}  // namespace corvane::app
