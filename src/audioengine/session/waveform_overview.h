// The waveform overview drawn as each track's seek bar: the peak of |sample| over equal
// slices of a stem, measured whole or as the loader decodes the stem block by block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::audioengine {

// The points of every stem's overview.
inline constexpr std::size_t kWaveformPoints = 256;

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

// The kWaveformPoints-point overview of a stem of `frames` frames, told the stem's decoded
// frames in order, any number at a time; the same peaks as buildWaveform of them all.
class WaveformBuilder {
 public:
  explicit WaveformBuilder(std::int64_t frames);
  // The next `count` frames, 2 x `count` interleaved stereo values.
  void add(const double* frames, std::int64_t count);
  // Whether the builder needs the frames' values (a stem shorter than the overview), or
  // their peaks will do.
  bool needsValues() const;
  // The next `count` frames told by their peaks: peakOf(offset, n) is the largest
  // magnitude in the n frames from the offset-th of them, as waveformPeak would find it.
  template <typename PeakOf>
  void addPeaks(std::int64_t count, PeakOf&& peakOf);
  std::vector<double> finish();

 private:
  std::int64_t frames_;
  std::int64_t next_ = 0;   // the frame that the next add starts with
  std::int64_t point_ = 0;  // the point that covers it
  std::vector<double> peaks_;
  // A stem shorter than the overview has points that share frames: kept, then measured.
  std::vector<double> shortStem_;
};

template <typename PeakOf>
void WaveformBuilder::addPeaks(std::int64_t count, PeakOf&& peakOf) {
  // With at least one frame per point the slices are disjoint and in order, and a peak is
  // the same whatever pieces its slice comes in.
  const auto points = static_cast<std::int64_t>(peaks_.size());
  std::int64_t offset = 0;
  while (count > 0 && point_ < points) {
    const WaveformSlice slice = waveformSlice(point_, frames_, points);
    const std::int64_t taken = std::min(count, slice.end - next_);
    double& peak = peaks_[static_cast<std::size_t>(point_)];
    peak = std::max(peak, peakOf(offset, taken));
    offset += taken;
    count -= taken;
    next_ += taken;
    if (next_ == slice.end) ++point_;
  }
}

}  // namespace corvane::audioengine
