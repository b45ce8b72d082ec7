#include "audioengine/dsp/levels.h"

#include <algorithm>
#include <cmath>

#include "audioengine/dsp/master_stage.h"

namespace corvane::audioengine {

double peakMagnitude(std::span<const double> values) {
  double peak = 0;
  // std::max keeps its first argument when the second is NaN.
  for (const double x : values) peak = std::max(peak, std::fabs(x));
  return peak;
}

double addTrackMeasured(std::span<double> mix, std::span<const double> track) {
  double peak = 0;
  for (std::size_t i = 0; i < track.size(); ++i) {
    mix[i] += track[i];
    peak = std::max(peak, std::fabs(track[i]));
  }
  return peak;
}

bool masterStageLimits(double magnitude) {
  // clampSample's own test: its knee starts above 0.98 after the master gain.
  return magnitude * masterGain > 0.98;
}

void levelMeter::resize(std::size_t count) {
  std::vector<double> fresh(kChunks * count, 0.0);
  std::lock_guard lock(mu);
  peaks = std::move(fresh);
  trackCount = count;
  chunks = {};
  next = 0;
}

void levelMeter::record(std::int64_t start, std::int64_t frames, std::span<const double> trackPeaks,
                        double mixPeak) {
  std::lock_guard lock(mu);
  chunk& slot = chunks[next];
  // The chunk that leaves the history was mixed kChunks chunks ago and has been heard.
  if (slot.used && slot.clipped) clip = true;
  slot = {.start = start,
          .frames = frames,
          .master = clampSample(mixPeak),
          .clipped = masterStageLimits(mixPeak),
          .used = true};
  const std::size_t n = std::min(trackCount, trackPeaks.size());
  const auto slotPeaks = peaks.begin() + static_cast<std::ptrdiff_t>(next * trackCount);
  std::copy_n(trackPeaks.begin(), n, slotPeaks);
  std::fill(slotPeaks + static_cast<std::ptrdiff_t>(n),
            slotPeaks + static_cast<std::ptrdiff_t>(trackCount), 0.0);
  next = (next + 1) % kChunks;
}

// Each clipped chunk lights the latch once: after a reset it stays out, though the chunk
// is still in the history.
void levelMeter::latchHeard(std::int64_t audible) {
  for (chunk& c : chunks) {
    if (c.used && c.clipped && c.start < audible) {
      clip = true;
      c.clipped = false;
    }
  }
}

void levelMeter::halt(std::int64_t audible) {
  std::lock_guard lock(mu);
  latchHeard(audible);
  chunks = {};
  next = 0;
}

MixLevels levelMeter::read(std::int64_t audible, std::int64_t window) {
  MixLevels levels;
  std::lock_guard lock(mu);
  levels.Tracks.assign(trackCount, 0.0);
  latchHeard(audible);
  for (std::size_t k = 0; k < kChunks; ++k) {
    const chunk& c = chunks[k];
    if (!c.used || c.start >= audible || c.start + c.frames <= audible - window) continue;
    levels.Master = std::max(levels.Master, c.master);
    for (std::size_t t = 0; t < trackCount; ++t) {
      levels.Tracks[t] = std::max(levels.Tracks[t], peaks[k * trackCount + t]);
    }
  }
  levels.Clip = clip;
  return levels;
}

MixLevels levelMeter::silent() {
  std::lock_guard lock(mu);
  return {.Tracks = std::vector<double>(trackCount, 0.0), .Master = 0, .Clip = clip};
}

void levelMeter::resetClip() {
  std::lock_guard lock(mu);
  clip = false;
}

}  // namespace corvane::audioengine
