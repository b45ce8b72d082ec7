// An engine and the settings kept outside it: a mix file or settings list applied to the
// session an engine has loaded, and the mix that an engine's snapshot holds.
#pragma once

#include <span>

#include "audioengine/engine.h"
#include "audioengine/export_snapshot.h"
#include "audioengine/session/mix_file.h"
#include "audioengine/session/track_settings.h"
#include "support/error.h"

namespace corvane::audioengine {

// Sends each track's settings as the window's controls would (gain, mute, solo, pan, then
// each band that is set, low to high) as engine commands; entry i addresses track i, and a
// track past the list keeps its settings. The first refused command ends it.
support::Status applyTrackSettings(Engine& engine, std::span<const TrackSettings> settings);

// The settings of every track of the mix, then its loop, then its speed and key (1 and 0
// for a mix of version 1) and its practice settings, sent to the session loaded from the
// mix's stems (track i is entry i).
support::Status applyMix(Engine& engine, const MixDocument& mix);

// The mix of an engine's snapshot: its stems, their settings, its loop, speed and key, and
// its practice settings.
MixDocument mixDocumentOf(const ExportSnapshot& snapshot);

}  // namespace corvane::audioengine
