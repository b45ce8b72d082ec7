// The published mixer state that the page renders: the transport and each track.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::audioengine {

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
