// What an export renders: the mix settings of one moment, with the engine's sample
// arrays shared and the filter sections copied with silent memory.
#pragma once

#include <cstdint>
#include <vector>

#include "audioengine/equaliser.h"
#include "audioengine/state_model.h"

namespace corvane::audioengine {

struct ExportTrack {
  SampleArray Samples;  // the engine's own array, shared read-only
  double Gain = 1.0;
  bool Muted = false;
  Biquad LowShelf, MidPeak, HighShelf;
  Biquad lowShelfRight, midPeakRight, highShelfRight;
  bool Solo = false;
  double Pan = 0;
};

struct ExportSnapshot {
  std::int64_t SampleRate = 0;
  std::int64_t Frames = 0;
  std::vector<ExportTrack> Tracks;
};

}  // namespace corvane::audioengine
