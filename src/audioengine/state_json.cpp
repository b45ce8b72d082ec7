#include "audioengine/state_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane::audioengine {

nlohmann::ordered_json mixerStateToJSON(const MixerState& state) {
  nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
  for (const TrackState& track : state.Tracks) {
    nlohmann::ordered_json waveform = nlohmann::ordered_json::array();
    if (track.Waveform) {
      for (double peak : *track.Waveform) waveform.push_back(std::isfinite(peak) ? peak : 1.0);
    }
    nlohmann::ordered_json entry;
    entry["id"] = track.ID;
    entry["name"] = track.Name;
    entry["path"] = track.Path;
    entry["muted"] = track.Muted;
    entry["gain"] = track.Gain;
    entry["frames"] = track.Frames;
    entry["waveform"] = std::move(waveform);
    tracks.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["ready"] = state.Ready;
  out["playing"] = state.Playing;
  out["sampleRate"] = state.SampleRate;
  out["frames"] = state.Frames;
  out["position"] = state.Position;
  out["tracks"] = std::move(tracks);
  return out;
}

std::string mixerStateJSONText(const MixerState& state) {
  // Names and paths are the user's own and need not be valid UTF-8; replace what is not
  // rather than fail the whole state.
  return mixerStateToJSON(state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::audioengine
