#include "cli/mix_settings.h"

#include <nlohmann/json.hpp>
#include <string>

#include "audioengine/session/mix_file.h"
#include "audioengine/session/track_settings_json.h"

namespace corvane::cli {

using Json = nlohmann::ordered_json;
using audioengine::TrackSettings;

support::Result<std::vector<TrackSettings>> parseMixSettings(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::exception& error) {
    return support::fail(audioengine::invalidJSONMessage(error));
  }
  if (!root.is_array()) return support::fail("must be a JSON array with one object per track");
  std::vector<TrackSettings> settings;
  for (std::size_t i = 0; i < root.size(); ++i) {
    auto track = audioengine::readTrackSettings(root[i], "entry " + std::to_string(i),
                                                audioengine::kSettingsFileRules);
    if (!track) return std::unexpected(std::move(track.error()));
    settings.push_back(*track);
  }
  return settings;
}

}  // namespace corvane::cli
