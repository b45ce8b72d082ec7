// The records that cross the engine's borders: loaded stems and sessions (from the
// loader), and the published mixer state that the page renders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audioengine/session/stem_samples.h"

namespace corvane::audioengine {

// A stem's samples never change after loading; the engine and every export share them.
// They are held as the file stores them and decoded where they are mixed.
using SampleArray = std::shared_ptr<const StemSamples>;

inline constexpr std::size_t kWaveformPoints = 256;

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

// One track's entry in the published state.
struct TrackState {
  std::int64_t ID = 0;
  std::string Name;
  std::string Path;
  bool Muted = false;
  double Gain = 1.0;
  std::int64_t Frames = 0;
  // Never written after publication, so snapshots may share it.
  std::shared_ptr<const std::vector<double>> Waveform;
  // Solo and pan travel with the levels (GetLevels), not in the state's JSON, whose keys
  // stay as they are.
  bool Soloed = false;
  double Pan = 0;
};

// The snapshot of transport and tracks that the page renders.
struct MixerState {
  bool Ready = false;
  bool Playing = false;
  std::int64_t SampleRate = 0;
  std::int64_t Frames = 0;
  std::int64_t Position = 0;
  std::vector<TrackState> Tracks;
};

}  // namespace corvane::audioengine
