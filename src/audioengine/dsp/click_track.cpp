#include "audioengine/dsp/click_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::audioengine {

namespace {

constexpr double kAttackSeconds = 0.001;
constexpr double kDecaySeconds = 0.006;  // time constant of the fall after the attack
constexpr double kFadeSeconds = 0.005;   // the last part falls to exactly nothing

// A sine burst that rises over a millisecond and dies away, starting and ending at zero so
// that it adds no step of its own to what is around it. `amplitude` is a mix value: the
// master stage takes 6 dB off, so 1 is heard at half of full scale.
std::vector<double> click(std::int64_t sampleRate, double hz, double amplitude) {
  const auto rate = static_cast<double>(sampleRate);
  const auto frames = static_cast<std::size_t>(std::llround(ClickTrack::kClickSeconds * rate));
  std::vector<double> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double left = ClickTrack::kClickSeconds - t;
    double envelope = std::exp(-t / kDecaySeconds);
    if (t < kAttackSeconds) envelope *= 0.5 * (1 - std::cos(std::numbers::pi * t / kAttackSeconds));
    if (left < kFadeSeconds)
      envelope *= 0.5 * (1 - std::cos(std::numbers::pi * left / kFadeSeconds));
    samples[i] = amplitude * envelope * std::sin(2 * std::numbers::pi * hz * t);
  }
  return samples;
}

}  // namespace

ClickTrack::ClickTrack(std::int64_t sampleRate)
    : accent_(click(sampleRate, 1760, 1.0)), beat_(click(sampleRate, 880, 0.6)) {}

void ClickTrack::render(const CountIn& countIn, std::int64_t from, std::span<double> out) const {
  std::fill(out.begin(), out.end(), 0.0);
  const auto frames = static_cast<std::int64_t>(out.size() / 2);
  if (countIn.BeatFrames <= 0) return;
  for (std::int64_t i = 0; i < frames; ++i) {
    const std::int64_t frame = from + i;
    if (frame < 0 || frame >= countIn.frames()) continue;
    const std::vector<double>& sound = frame < countIn.BeatFrames ? accent_ : beat_;
    const auto at = static_cast<std::size_t>(frame % countIn.BeatFrames);
    if (at >= sound.size()) continue;
    out[static_cast<std::size_t>(2 * i)] = sound[at];
    out[static_cast<std::size_t>(2 * i + 1)] = sound[at];
  }
}

}  // namespace corvane::audioengine
