#include "audioengine/waveform_overview.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audioengine/state_model.h"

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

std::vector<double> decodeWithOverview(const std::uint8_t* data, const SampleFormat& format,
                                       PrefaultedSamples& into) {
  // The frames go through a small buffer that stays in the cache: decoded there, measured
  // there, then copied to the end of the array, which thus is written once and never
  // filled with zeros first (the array is only reserved).
  constexpr std::int64_t kStepFrames = 1024;
  double step[2 * kStepFrames];
  constexpr auto points = static_cast<std::int64_t>(kWaveformPoints);
  std::vector<double>& samples = into.samples();
  const std::int64_t frames = into.frames();
  auto decode = [&](std::int64_t first, std::int64_t last) {
    double peak = 0;
    for (std::int64_t frame = first; frame < last; frame += kStepFrames) {
      const std::int64_t n = std::min(kStepFrames, last - frame);
      format.decodeFrames(step, data + frame * format.stride, static_cast<std::size_t>(n));
      peak = std::max(peak, waveformPeak(std::span(step, 2 * n), {0, n}));
      samples.insert(samples.end(), step, step + 2 * n);
      into.written(2 * (frame + n));
    }
    return peak;
  };
  if (frames < points) {
    // Points share frames here: decode first, then measure.
    decode(0, frames);
    return buildWaveform(samples, points);
  }
  // With at least one frame per point the slices are disjoint and in order.
  std::vector<double> waveform(kWaveformPoints, 0.0);
  for (std::int64_t i = 0; i < points; ++i) {
    const WaveformSlice slice = waveformSlice(i, frames, points);
    waveform[static_cast<std::size_t>(i)] = decode(slice.start, slice.end);
  }
  return waveform;
}

}  // namespace corvane::audioengine
