// What an export renders: the mix settings of one moment, with the engine's sample
// arrays shared and the filter sections copied with silent memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/tempo.h"
#include "audioengine/session/loop_range.h"
#include "audioengine/session/practice.h"
#include "audioengine/session/stem_samples.h"
#include "audioengine/session/track_settings.h"

namespace corvane::audioengine {

struct ExportTrack {
  SampleArray Samples;  // the engine's own array, shared read-only
  std::string Path;     // the stem's file, for a saved mix
  // The settings as last set, each band before its clamp (what a saved mix records)...
  TrackSettings Settings;
  // ...and the sections they are heard through, the engine's own, with silent memory.
  Biquad LowShelf, MidPeak, HighShelf;
  Biquad lowShelfRight, midPeakRight, highShelfRight;
};

struct ExportSnapshot {
  std::int64_t SampleRate = 0;
  std::int64_t Frames = 0;
  std::vector<ExportTrack> Tracks;
  LoopState Loop;             // the A-B loop at snapshot time
  TempoSettings Tempo;        // the speed and key at snapshot time
  PracticeSettings Practice;  // the song's tempo and the count-in at snapshot time
};

// The count-in the snapshot's export begins with (none unless it is in the export).
inline CountIn exportedCountIn(const ExportSnapshot& snapshot) {
  return exportedCountIn(snapshot.Practice, snapshot.Tempo.Speed, snapshot.SampleRate);
}

}  // namespace corvane::audioengine
