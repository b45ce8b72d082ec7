// The JSON form of MixerState that the page receives: the keys in their fixed order,
// integers as JSON integers, reals in the shortest form that reads back to the same
// double, and "tracks" always an array.
//
// A waveform value that is not finite (a float stem holding an infinite or NaN sample)
// has no JSON number; it is written as 1, a full-scale peak, since the overview is a
// peak display and such a stem is at least that loud there.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "audioengine/state_model.h"

namespace corvane::audioengine {

nlohmann::ordered_json mixerStateToJSON(const MixerState& state);
std::string mixerStateJSONText(const MixerState& state);

}  // namespace corvane::audioengine
