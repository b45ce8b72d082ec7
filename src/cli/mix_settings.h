// The mix settings file of corvane-mix: a JSON array with one object per track, in track
// order, each key optional: "gain" (number), "muted" (bool), "solo" (bool), "pan" (number,
// -1 left to 1 right, clamped), and "low", "mid", "high"
// (objects with "freq", "gainDB", "q"; a missing key takes the band's default as the
// window starts it). They reach the engine as the window's controls would send them.
// The file may instead be an object that holds that array as "tracks" beside the mix's
// speed and key, each optional: {"speed": 0.75, "key": -2, "tracks": [...]}.
#pragma once

#include <string_view>
#include <vector>

#include "audioengine/dsp/tempo.h"
#include "audioengine/session/track_settings.h"
#include "support/error.h"

namespace corvane::cli {

struct MixSettings {
  std::vector<audioengine::TrackSettings> Tracks;
  audioengine::TempoSettings Tempo;
};

// Parses the file's text; the error says what is wrong and where.
support::Result<MixSettings> parseMixSettings(std::string_view text);

}  // namespace corvane::cli
