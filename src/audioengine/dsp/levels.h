// The levels of what the engine mixes, for the meters: each track's peak after its gain,
// equaliser, pan, mute and solo, the master's peak after the master stage, and whether the
// master stage's knee or limit changed a sample. Measured chunk by chunk as the loop mixes,
// and read for the chunks that are being heard, not those mixed ahead of them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace corvane::audioengine {

// Peak magnitudes in full-scale units (1.0 is 0 dBFS); 0 is silence.
struct MixLevels {
  std::vector<double> Tracks;  // in track order
  double Master = 0;           // after the master stage, so at most 1
  bool Clip = false;           // latched until ResetClip
};

// What the meters show of one track, with its solo and pan as the engine applies them.
struct TrackLevel {
  std::int64_t ID = 0;
  double Peak = 0;
  bool Soloed = false;
  double Pan = 0;
};

// The levels as the page reads them: silent while nothing plays.
struct LevelReport {
  std::vector<TrackLevel> Tracks;  // in track order
  double Master = 0;
  bool Clip = false;
};

// The largest magnitude in `values`; NaN is passed over.
double peakMagnitude(std::span<const double> values);

// Adds `track` into `mix` value by value and returns the peak magnitude of `track`.
double addTrackMeasured(std::span<double> mix, std::span<const double> track);

// Whether the master stage changes a mix value of this magnitude beyond its fixed gain:
// the value lies in the soft knee (or the limit above it).
bool masterStageLimits(double magnitude);

// The measured chunks of the last moments of playback. The engine loop records each
// chunk it mixes; any thread reads the levels at the audible position. A clipped chunk
// lights the clip latch once it has been heard (a chunk mixed and then dropped by a
// pause or a seek never was).
class levelMeter {
 public:
  // Chunks kept: more than the ring and the player can hold, so a chunk leaves the history
  // only after it has been heard. A stretched mix records the song's chunks (the tracks'
  // peaks) and the output's (the master's) apart, and at twice the speed the song runs
  // ahead of what is heard by the stretcher's latency and twice the output queued.
  static constexpr std::size_t kChunks = 64;

  // For a new set of tracks (allocates); forgets the history, keeps the clip latch.
  void resize(std::size_t trackCount);
  // The chunk of frames [start, start + frames): each track's peak (trackCount values; a
  // track left out counts as silent) and the peak magnitude of the mix before the master
  // stage. Never allocates.
  void record(std::int64_t start, std::int64_t frames, std::span<const double> trackPeaks,
              double mixPeak);
  // Playback halted with `audible` the last frame heard: the chunks before it count for the
  // clip latch, the rest were never heard; the history is forgotten.
  void halt(std::int64_t audible);
  // The peaks of the chunks heard within [audible - window, audible), and the latch.
  MixLevels read(std::int64_t audible, std::int64_t window);
  // The latch alone, with silent peaks (nothing is playing).
  MixLevels silent();
  void resetClip();

 private:
  struct chunk {
    std::int64_t start = 0, frames = 0;
    double master = 0;
    bool clipped = false;
    bool used = false;
  };
  void latchHeard(std::int64_t audible);

  std::mutex mu;
  std::array<chunk, kChunks> chunks;
  std::vector<double> peaks;  // kChunks x trackCount, chunk by chunk
  std::size_t trackCount = 0;
  std::size_t next = 0;
  bool clip = false;
};

}  // namespace corvane::audioengine
