// The waveform overview drawn as each track's seek bar: the peak of |sample| over equal
// slices of a stem, and the stem's decoding pass that measures the peaks as it goes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audioengine/sample_decoding.h"
#include "audioengine/sample_prefault.h"

namespace corvane::audioengine {

// `points` peaks of |sample| over equal slices of an interleaved stereo array.
std::vector<double> buildWaveform(std::span<const double> samples, std::int64_t points);

// The frames [start, end) that point `point` of a `points`-point overview covers, for
// `frames` > 0 frames; every point covers at least one frame.
struct WaveformSlice {
  std::int64_t start;
  std::int64_t end;
};
WaveformSlice waveformSlice(std::int64_t point, std::int64_t frames, std::int64_t points);

// The largest absolute value of either channel over the frames of `slice`.
double waveformPeak(std::span<const double> samples, WaveformSlice slice);

// Decodes the `into.frames()` frames of `data` with `format` into `into`'s empty array,
// writing each value once, and returns the kWaveformPoints-point overview of them.
std::vector<double> decodeWithOverview(const std::uint8_t* data, const SampleFormat& format,
                                       PrefaultedSamples& into);

}  // namespace corvane::audioengine
