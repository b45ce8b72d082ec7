/*
 * Writes the JSON texts the page receives: the mixer state, built by appending each member's text
 * to one string in a fixed key order, plus small tempo and sections objects. stateText holds the
 * state's layout and leaves each track's waveform text to its caller. MixerStateWriter::write
 * supplies that text from a cache keyed by the shared waveform array, and mixerStateJSONText
 * writes it anew each time; both produce the same text.
 */
#include "audioengine/state_json.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

namespace corvane::audioengine {
namespace {

using Json = nlohmann::ordered_json;

// One member: `opening` is what comes before the value (`,"key":`). Names and paths are
// the user's own and need not be valid UTF-8; replace what is not rather than fail the
// whole state.
template <typename Value>
void appendMember(std::string& text, std::string_view opening, const Value& value) {
  // The opening carries the object's or array's punctuation, so one member's text is just the
  // opening followed by the value.
  text += opening;
  // An indent of -1 gives the compact form, and ensure_ascii false keeps non-ASCII characters as
  // raw UTF-8 rather than escapes.
  text += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string waveformText(const std::vector<double>* waveform) {
  Json values = Json::array();
  // A track with no waveform array still gets the key, with an empty array "[]".
  if (waveform != nullptr) {
    for (const double peak : *waveform) values.push_back(std::isfinite(peak) ? peak : 1.0);
  }
  return values.dump();
}

// The state's text, with each track's waveform text given by `waveformOf(track)`.
template <typename WaveformOf>
std::string stateText(const MixerState& state, WaveformOf&& waveformOf) {
  std::string text;
  appendMember(text, "{\"ready\":", state.Ready);
  appendMember(text, ",\"playing\":", state.Playing);
  appendMember(text, ",\"sampleRate\":", state.SampleRate);
  appendMember(text, ",\"frames\":", state.Frames);
  appendMember(text, ",\"position\":", state.Position);
  text += ",\"tracks\":[";
  for (std::size_t i = 0; i < state.Tracks.size(); ++i) {
    const TrackState& track = state.Tracks[i];
    // Only the first track lacks the leading comma, which keeps the array valid for zero, one or
    // many tracks.
    appendMember(text, i == 0 ? "{\"id\":" : ",{\"id\":", track.ID);
    appendMember(text, ",\"name\":", track.Name);
    appendMember(text, ",\"path\":", track.Path);
    appendMember(text, ",\"muted\":", track.Muted);
    appendMember(text, ",\"gain\":", track.Gain);
    appendMember(text, ",\"frames\":", track.Frames);
    text += ",\"waveform\":";
    text += waveformOf(track);
    text += '}';
  }
  text += "]}";
  return text;
}

}  // namespace

std::string MixerStateWriter::write(const MixerState& state) {
  std::scoped_lock lock(mutex_);
  std::vector<std::pair<Waveform, std::string>> kept;
  kept.reserve(state.Tracks.size());  // the references handed out stay valid
  // The lambda returns a reference into kept, so each waveform text is appended without being
  // copied.
  const std::string text = stateText(state, [&](const TrackState& track) -> const std::string& {
    // kept is searched first because moving a text out of waveforms_ leaves an empty string
    // behind. With tracks A and B sharing array W: A moves W's text into kept, and B then finds it
    // there, not the emptied entry.
    for (auto* list : {&kept, &waveforms_}) {
      for (auto& [waveform, written] : *list) {
        if (waveform == track.Waveform) {
          if (list == &kept) return written;
          return kept.emplace_back(waveform, std::move(written)).second;
        }
      }
    }
    return kept.emplace_back(track.Waveform, waveformText(track.Waveform.get())).second;
  });
  // Arrays absent from this state drop out here, so the cache never outgrows one state's tracks.
  waveforms_ = std::move(kept);
  return text;
}

// With no cache, every waveform's reals are written on each call.
std::string mixerStateJSONText(const MixerState& state) {
  return stateText(state,
                   [](const TrackState& track) { return waveformText(track.Waveform.get()); });
}

std::string tempoJSONText(const TempoSettings& tempo) {
  return Json{{"speed", tempo.Speed}, {"key", tempo.Key}}.dump();
}

std::string sectionsJSONText(const std::vector<Section>& sections) {
  Json list = Json::array();
  for (const Section& section : sections) {
    list.push_back({{"name", section.Name}, {"start", section.Start}});
  }
  return Json{{"sections", std::move(list)}}.dump();
}

}  // namespace corvane::audioengine
