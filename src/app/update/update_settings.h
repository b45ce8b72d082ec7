// The update build settings as the update library gets them: trimmed, with the defaults
// for empty or unusable values, and turned into the library's configuration.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "mendrel/kit.h"

namespace corvane::app {

// Its host lies under the reserved top-level domain .invalid, so a build that nobody
// configured can never be served code by whoever owns a real name.
inline constexpr std::string_view kDefaultUpdateBaseURL = "https://updates.corvane.invalid/stable/";
inline constexpr std::string_view kDefaultUpdateAppName = "corvane";
inline constexpr std::string_view kDefaultUpdateStateDir = ".mendrel-selfupdate/";
inline constexpr std::chrono::seconds kDefaultUpdateCheckInterval{300};

struct UpdateSettings {
  std::string baseURL;
  std::string appName;
  std::string stateDir;
  std::chrono::seconds checkInterval{};
  // Off: the program neither checks nor installs; its package manager updates it.
  bool updates = true;
};

// The effective settings from the raw texts: each trimmed; an empty text gives its
// default; an interval that is not a decimal whole number, or is below 1, gives 300 s.
UpdateSettings effectiveUpdateSettings(std::string_view baseURL, std::string_view appName,
                                       std::string_view stateDir,
                                       std::string_view checkIntervalSeconds);

// The effective settings of this build, updates on or off as the build was configured.
UpdateSettings buildUpdateSettings();

// The update library's configuration: the settings, the version, the restart into an
// updated executable and whether updates install without being asked. With updates off
// the library gets no server address, which leaves it disabled: no check, no install,
// and the status stays "idle".
mendrel::Config updateConfig(std::string appVersion, const UpdateSettings& settings,
                             bool autoApply);

}  // namespace corvane::app
