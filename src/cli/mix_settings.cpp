#include "cli/mix_settings.h"

#include <nlohmann/json.hpp>
#include <string>

#include "support/text.h"

namespace corvane::cli {

using nlohmann::json;
using support::Result;

namespace {

// The bands' starting values in the window: what a key left out of a band means.
constexpr audioengine::EQBandParams kLowDefault{120, 0, 0.7};
constexpr audioengine::EQBandParams kMidDefault{1000, 0, 1.2};
constexpr audioengine::EQBandParams kHighDefault{8000, 0, 0.7};

Result<double> number(const json& value, const std::string& where) {
  if (!value.is_number()) return support::fail(where + " must be a number");
  return value.get<double>();
}

Result<audioengine::EQBandParams> band(const json& value, const std::string& where,
                                       audioengine::EQBandParams params) {
  if (!value.is_object()) return support::fail(where + " must be an object");
  for (const auto& [key, field] : value.items()) {
    double* target = key == "freq"     ? &params.Freq
                     : key == "gainDB" ? &params.GainDB
                     : key == "q"      ? &params.Q
                                       : nullptr;
    if (target == nullptr)
      return support::fail(where + " has an unknown key " + support::quote(key));
    auto parsed = number(field, where + "." + key);
    if (!parsed) return support::fail(std::move(parsed.error()));
    *target = *parsed;
  }
  return params;
}

}  // namespace

Result<std::vector<TrackSettings>> parseMixSettings(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& error) {
    return support::fail(audioengine::invalidJSONMessage(error));
  }
  if (!root.is_array()) return support::fail("must be a JSON array with one object per track");
  std::vector<TrackSettings> settings;
  for (std::size_t i = 0; i < root.size(); ++i) {
    const json& entry = root[i];
    const std::string where = "entry " + std::to_string(i);
    if (!entry.is_object()) return support::fail(where + " must be an object");
    TrackSettings track;
    for (const auto& [key, value] : entry.items()) {
      const std::string field = where + " \"" + key + "\"";
      if (key == "gain") {
        auto gain = number(value, field);
        if (!gain) return support::fail(std::move(gain.error()));
        track.gain = *gain;
      } else if (key == "muted") {
        if (!value.is_boolean()) return support::fail(field + " must be true or false");
        track.muted = value.get<bool>();
      } else if (key == "solo") {
        if (!value.is_boolean()) return support::fail(field + " must be true or false");
        track.solo = value.get<bool>();
      } else if (key == "pan") {
        auto pan = number(value, field);
        if (!pan) return support::fail(std::move(pan.error()));
        track.pan = *pan;
      } else if (key == "low" || key == "mid" || key == "high") {
        const auto defaults = key == "low"   ? kLowDefault
                              : key == "mid" ? kMidDefault
                                             : kHighDefault;
        auto parsed = band(value, field, defaults);
        if (!parsed) return support::fail(std::move(parsed.error()));
        (key == "low" ? track.low : key == "mid" ? track.mid : track.high) = *parsed;
      } else {
        return support::fail(where + " has an unknown key " + support::quote(key));
      }
    }
    settings.push_back(track);
  }
  return settings;
}

std::vector<TrackSettings> trackSettingsOf(const audioengine::MixDocument& mix) {
  std::vector<TrackSettings> settings;
  settings.reserve(mix.Tracks.size());
  for (const audioengine::MixTrack& track : mix.Tracks) {
    settings.push_back(TrackSettings{.gain = track.Gain,
                                     .muted = track.Muted,
                                     .solo = track.Solo,
                                     .pan = track.Pan,
                                     .low = track.Low,
                                     .mid = track.Mid,
                                     .high = track.High});
  }
  return settings;
}

support::Status applyMixSettings(audioengine::Engine& engine,
                                 const std::vector<TrackSettings>& settings) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i);
    const TrackSettings& track = settings[i];
    support::Status status;
    if (status && track.gain) status = engine.SetGain(id, *track.gain);
    if (status && track.muted) status = engine.SetMute(id, *track.muted);
    if (status && track.solo) status = engine.SetSolo(id, *track.solo);
    if (status && track.pan) status = engine.SetPan(id, *track.pan);
    if (status && track.low)
      status = engine.SetLowShelf(id, track.low->Freq, track.low->GainDB, track.low->Q);
    if (status && track.mid)
      status = engine.SetMidPeak(id, track.mid->Freq, track.mid->GainDB, track.mid->Q);
    if (status && track.high) {
      status = engine.SetHighShelf(id, track.high->Freq, track.high->GainDB, track.high->Q);
    }
    if (!status) return status;
  }
  return {};
}

audioengine::RenderTrack renderTrack(audioengine::TrackSource* source,
                                     const TrackSettings& settings, std::int64_t sampleRate) {
  audioengine::RenderTrack track;
  track.Source = source;
  if (settings.gain) track.Gain = *settings.gain;
  if (settings.muted) track.Muted = *settings.muted;
  if (settings.solo) track.Solo = *settings.solo;
  if (settings.pan) track.Pan = audioengine::clampPan(*settings.pan);
  // The designers clamp as the engine's band commands do before they design.
  if (const auto& low = settings.low) {
    for (auto* section : {&track.LowShelf, &track.lowShelfRight}) {
      section->SetLowShelf(sampleRate, low->Freq, low->GainDB, low->Q);
    }
  }
  if (const auto& mid = settings.mid) {
    for (auto* section : {&track.MidPeak, &track.midPeakRight}) {
      section->SetPeaking(sampleRate, mid->Freq, mid->GainDB, mid->Q);
    }
  }
  if (const auto& high = settings.high) {
    for (auto* section : {&track.HighShelf, &track.highShelfRight}) {
      section->SetHighShelf(sampleRate, high->Freq, high->GainDB, high->Q);
    }
  }
  return track;
}

}  // namespace corvane::cli
