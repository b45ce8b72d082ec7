// A loaded stem and the stems of one load (a session), as the loader hands them to the
// engine: each stem's file, rate, length, samples and waveform overview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audioengine/session/stem_samples.h"

namespace corvane::audioengine {

// One loaded stem file.
struct StemData {
  std::int64_t ID = 0;
  std::string Name;  // base name without extension
  std::string Path;  // as the file dialog returned it
  std::int64_t SampleRate = 0;
  std::int64_t Frames = 0;
  SampleArray Samples;           // Frames frames in the file's encoding
  std::vector<double> Waveform;  // kWaveformPoints non-negative peaks
};

// The stems of one load, all of one rate and length (the first stem's).
struct SessionData {
  std::int64_t SampleRate = 0;
  std::int64_t Frames = 0;
  std::vector<StemData> Tracks;
};

}  // namespace corvane::audioengine
