// The one JSON form of the practice settings, in the mixer service's answers and in mix
// files alike:
//   "tempo": 120,
//   "countIn": {"on": false, "beats": 4, "everyPass": false, "inExport": false},
//   "trainer": {"on": false, "from": 80, "to": 100, "step": 10, "every": 1}
// The tempo is in beats per minute, the trainer's speeds and step in percent.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "audioengine/session/practice.h"
#include "support/error.h"

namespace corvane::audioengine {

// Adds "tempo", "countIn" and "trainer" to `object`, each whole; with `onlySet`, only those
// that differ from their defaults (a mix file that uses none of them gains no key).
void writePracticeSettings(const PracticeSettings& practice, nlohmann::ordered_json& object,
                           bool onlySet);

// Whether `object` holds any of the three keys.
bool hasPracticeSettings(const nlohmann::ordered_json& object);

// The settings of `object`'s three keys; a key left out, at either level, keeps its
// default. Refuses a value of another kind or out of its range, naming where.
support::Result<PracticeSettings> readPracticeSettings(const nlohmann::ordered_json& object);

}  // namespace corvane::audioengine
