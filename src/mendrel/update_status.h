// The update status the page shows, and its JSON form.
#pragma once

#include <string>
#include <string_view>

#include "mendrel/service_api.h"

namespace mendrel {

inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusAvailable = "available";
inline constexpr std::string_view kStatusUpdating = "updating";
inline constexpr std::string_view kStatusUpdated = "updated";
inline constexpr std::string_view kStatusFailed = "failed";

struct UpdateStatus {
  std::string Status{kStatusIdle};
  std::string Version;           // trimmed; kept unchanged by "failed"
  std::string Error;             // the error text of "failed", else empty
  bool RestartRequired = false;  // only in "updated"

  bool operator==(const UpdateStatus&) const = default;
};

// {"status", "version", "error", "restartRequired"}, in this order.
Json toJson(const UpdateStatus& status);

}  // namespace mendrel
