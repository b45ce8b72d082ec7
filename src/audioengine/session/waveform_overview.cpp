#include "audioengine/session/waveform_overview.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::audioengine {

WaveformSlice waveformSlice(std::int64_t point, std::int64_t frames, std::int64_t points) {
  // The products may exceed 64 bits for absurd point counts; the quotients never do.
  using Wide = __int128;
  std::int64_t start = static_cast<std::int64_t>(Wide(point) * frames / points);
  std::int64_t end = static_cast<std::int64_t>(Wide(point + 1) * frames / points);
  if (end <= start) end = start + 1;
  if (end > frames) end = frames;
  return {start, end};
}

double waveformPeak(std::span<const double> samples, WaveformSlice slice) {
  // Strict comparisons: a NaN never becomes the peak, an infinity does. Every candidate
  // is an absolute value, so the largest one is the same whatever order the frames are
  // looked at in; that lets the frames be taken several at a time.
  double peak = 0;
  auto take = [&peak](double value) {
    const double magnitude = std::fabs(value);
    if (magnitude > peak) peak = magnitude;
  };
  std::int64_t j = slice.start;
#if defined(__SSE2__)
  // Left and right side by side, four frames per step. _mm_max_pd(a, b) is
  // "a > b ? a : b" per lane, which keeps b when a is NaN, as the comparison above does.
  const __m128d signBit = _mm_set1_pd(-0.0);
  __m128d peaks[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  const double* frame = samples.data() + 2 * j;
  for (; j + 4 <= slice.end; j += 4, frame += 8) {
    for (int k = 0; k < 4; ++k) {
      const __m128d magnitude = _mm_andnot_pd(signBit, _mm_loadu_pd(frame + 2 * k));
      peaks[k] = _mm_max_pd(magnitude, peaks[k]);
    }
  }
  alignas(16) double lanes[8];
  for (int k = 0; k < 4; ++k) _mm_store_pd(lanes + 2 * k, peaks[k]);
  for (const double lane : lanes) take(lane);
#endif
  for (; j < slice.end; ++j) {
    take(samples[2 * j]);
    take(samples[2 * j + 1]);
  }
  return peak;
}

std::vector<double> buildWaveform(std::span<const double> samples, std::int64_t points) {
  if (points <= 0) return {};
  std::vector<double> waveform(static_cast<std::size_t>(points), 0.0);
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  if (frames == 0) return waveform;
  for (std::int64_t i = 0; i < points; ++i) {
    waveform[static_cast<std::size_t>(i)] = waveformPeak(samples, waveformSlice(i, frames, points));
  }
  return waveform;
}

WaveformBuilder::WaveformBuilder(std::int64_t frames)
    : frames_(frames), peaks_(kWaveformPoints, 0.0) {}

void WaveformBuilder::add(const double* frames, std::int64_t count) {
  if (needsValues()) {
    shortStem_.insert(shortStem_.end(), frames, frames + 2 * count);
    return;
  }
  addPeaks(count, [frames](std::int64_t offset, std::int64_t n) {
    return waveformPeak(std::span(frames + 2 * offset, static_cast<std::size_t>(2 * n)), {0, n});
  });
}

bool WaveformBuilder::needsValues() const {
  return frames_ < static_cast<std::int64_t>(kWaveformPoints);
}

std::vector<double> WaveformBuilder::finish() {
  if (needsValues()) {
    return buildWaveform(shortStem_, static_cast<std::int64_t>(kWaveformPoints));
  }
  return std::move(peaks_);
}

}  // namespace corvane::audioengine
