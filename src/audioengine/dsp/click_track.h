// The sound of a count-in: short clicks synthesized here (no sample file), one on every
// beat, the first accented (higher and louder), the same on both channels. Playback and
// the render both take a count-in's frames from here, so the clicks heard are the clicks
// an export begins with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::audioengine {

// A count-in as it sounds: `Beats` clicks, `BeatFrames` frames apart; it lasts Beats beats.
struct CountIn {
  std::int64_t Beats = 0;
  std::int64_t BeatFrames = 0;
  std::int64_t frames() const { return Beats * BeatFrames; }
};

class ClickTrack {
 public:
  // How long a click sounds: shorter than the shortest beat (300 bpm at twice the speed).
  static constexpr double kClickSeconds = 0.03;

  // Synthesizes both clicks for `sampleRate` (allocates).
  explicit ClickTrack(std::int64_t sampleRate);

  // Frames [from, from + out.size() / 2) of `countIn`, interleaved stereo, as mix values
  // (before the master stage); frames past its end are silent.
  void render(const CountIn& countIn, std::int64_t from, std::span<double> out) const;

 private:
  std::vector<double> accent_, beat_;  // one channel of each click
};

}  // namespace corvane::audioengine
