// The session loader: the paths picked together become one SessionData whose stems all
// share the first stem's sample rate and length; and the waveform overview drawn as each
// track's seek bar.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audioengine/state_model.h"
#include "support/error.h"

namespace corvane::audioengine {

// Reads the files in order (ids 0, 1, 2 ...). The first failure in path order is returned
// and the files after it are not read.
support::Result<SessionData> LoadSession(const std::vector<std::string>& paths);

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

}  // namespace corvane::audioengine
