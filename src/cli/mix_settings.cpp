/*
 * Turns the settings file's text into track settings plus the mix tempo. A top-level array is read
 * directly as the track list. An object is read key by key in file order, with "speed" and "key"
 * range-checked and "tracks" read as the list, and any other key rejected. The first error found
 * is returned and ends parsing; keys that are left out keep MixSettings' defaults.
 */
#include "cli/mix_settings.h"

#include <nlohmann/json.hpp>
#include <string>

#include "audioengine/session/mix_file.h"
#include "audioengine/session/track_settings_json.h"
#include "support/text.h"

namespace corvane::cli {

using Json = nlohmann::ordered_json;
using audioengine::TrackSettings;

namespace {

// Each element is read under the label "entry i" (for example "entry 0") with the settings-file
// rules. The first bad entry returns its error unchanged, and an empty array gives no tracks.
support::Result<std::vector<TrackSettings>> parseTracks(const Json& list) {
  if (!list.is_array()) {
    return support::fail(
        "must be a JSON array with one object per track, or an object holding one as "
        "\"tracks\"");
  }
  std::vector<TrackSettings> settings;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto track = audioengine::readTrackSettings(list[i], "entry " + std::to_string(i),
                                                audioengine::kSettingsFileRules);
    if (!track) return std::unexpected(std::move(track.error()));
    settings.push_back(*track);
  }
  return settings;
}

// "speed" or "key" of the object form: a number within its range.
support::Status readTempoValue(const Json& value, const std::string& key, double& into,
                               support::Status (*check)(double)) {
  if (!value.is_number()) return support::fail(support::quote(key) + " must be a number");
  // The value is stored before the range check, but a failure discards the whole MixSettings, so
  // the stored value is never used.
  into = value.get<double>();
  if (auto valid = check(into); !valid)
    return support::failWrap(support::quote(key), valid.error());
  return {};
}

}  // namespace

support::Result<MixSettings> parseMixSettings(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::exception& error) {
    return support::fail(audioengine::invalidJSONMessage(error));
  }
  MixSettings settings;
  // Any root that is not an object, such as a number or a string, goes to parseTracks, whose
  // message names both accepted forms.
  if (!root.is_object()) {
    auto tracks = parseTracks(root);
    if (!tracks) return std::unexpected(std::move(tracks.error()));
    settings.Tracks = std::move(*tracks);
    return settings;
  }
  for (const auto& [key, value] : root.items()) {
    support::Status read;
    if (key == "speed") {
      read = readTempoValue(value, key, settings.Tempo.Speed, &audioengine::checkSpeed);
    } else if (key == "key") {
      read = readTempoValue(value, key, settings.Tempo.Key, &audioengine::checkKey);
    } else if (key == "tracks") {
      auto tracks = parseTracks(value);
      // The "tracks" branch leaves `read` as its default success, so only this early return
      // reports its errors, prefixed with the key.
      if (!tracks) return support::failWrap("\"tracks\"", tracks.error());
      settings.Tracks = std::move(*tracks);
    } else {
      read = support::fail("has an unknown key " + support::quote(key) +
                           " (it may hold \"speed\", \"key\" and \"tracks\")");
    }
    if (!read) return std::unexpected(std::move(read.error()));
  }
  return settings;
}

}  // namespace corvane::cli
