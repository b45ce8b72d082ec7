// The one JSON form of a track's settings, read and written for the mix file and the
// settings file of corvane-mix alike:
//   {"gain": 0.8, "muted": false, "solo": false, "pan": -0.5,
//    "low": {"freq": 90, "gainDB": 4, "q": 0.7}, "mid": ..., "high": ...}
// The two files differ only in how strict they are, which the reader takes as rules.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/session/track_settings.h"
#include "support/error.h"

namespace corvane::audioengine {

// What a file accepts in a track's object. Every key of the form is optional; a key left
// out keeps the record's value (gain 1, not muted, no solo, centred, no band set).
struct TrackSettingsRules {
  // The settings file refuses a key it does not know; a mix file passes over it.
  bool refuseUnknownKeys = false;
  // A band's key left out takes the band's default (the settings file); a mix file
  // records every band whole and refuses one without all three.
  bool bandKeysOptional = false;
  // A null band is one never set (a mix file); the settings file wants an object.
  bool nullBandIsUnset = false;
  // How a refusal names a band's key: `"low".freq` (the settings file) or `"low" "freq"`.
  bool dottedBandKeys = false;
};

inline constexpr TrackSettingsRules kMixFileTrackRules{.refuseUnknownKeys = false,
                                                       .bandKeysOptional = false,
                                                       .nullBandIsUnset = true,
                                                       .dottedBandKeys = false};
inline constexpr TrackSettingsRules kSettingsFileRules{.refuseUnknownKeys = true,
                                                       .bandKeysOptional = true,
                                                       .nullBandIsUnset = false,
                                                       .dottedBandKeys = true};

// The settings in `object`, read by `rules`; `where` starts every refusal ("track 0",
// "entry 2"). The keys are checked in one order: unknown keys (where refused), "gain",
// "pan", "muted", "solo", then the bands low, mid and high.
support::Result<TrackSettings> readTrackSettings(const nlohmann::ordered_json& object,
                                                 const std::string& where,
                                                 const TrackSettingsRules& rules);

// Adds the settings' keys to `object` in the form's order: "gain", "muted", "solo", "pan",
// then each band that is set.
void writeTrackSettings(const TrackSettings& settings, nlohmann::ordered_json& object);

// A band's object {"freq", "gainDB", "q"}, or null for a band never set.
nlohmann::ordered_json bandJSON(const std::optional<EQBandParams>& band);

// The band's key in the form: "low", "mid" or "high".
const char* bandKey(EQBand band);

}  // namespace corvane::audioengine
