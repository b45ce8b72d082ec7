// The mix settings file of corvane-mix: a JSON array with one object per track, in track
// order, each key optional: "gain" (number), "muted" (bool), "solo" (bool), "pan" (number,
// -1 left to 1 right, clamped), and "low", "mid", "high"
// (objects with "freq", "gainDB", "q"; a missing key takes the band's default as the
// window starts it). They reach the engine as the window's controls would send them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/engine.h"
#include "audioengine/mix_renderer.h"
#include "audioengine/session/mix_file.h"
#include "support/error.h"

namespace corvane::cli {

struct TrackSettings {
  std::optional<double> gain;
  std::optional<bool> muted;
  std::optional<bool> solo;
  std::optional<double> pan;
  std::optional<audioengine::EQBandParams> low, mid, high;
};

// Parses the file's text; the error says what is wrong and where.
support::Result<std::vector<TrackSettings>> parseMixSettings(std::string_view text);

// The settings of a mix file's tracks, every key present but the bands never set.
std::vector<TrackSettings> trackSettingsOf(const audioengine::MixDocument& mix);

// Sends each track's settings as engine commands: gain, mute, solo, pan, then each band present
// (low, mid, high). Entry i addresses track i. The first refused command ends it.
support::Status applyMixSettings(audioengine::Engine& engine,
                                 const std::vector<TrackSettings>& settings);

// A render's track for `source` with `settings` applied as the engine applies them: the
// gain unchanged, the mute, the solo, the pan, and each band present designed with the band's clamp
// at `sampleRate` for both channels; a band left out stays flat. A render of these tracks writes
// what the export of a session with the same settings writes.
audioengine::RenderTrack renderTrack(audioengine::TrackSource* source,
                                     const TrackSettings& settings, std::int64_t sampleRate);

}  // namespace corvane::cli
