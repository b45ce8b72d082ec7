// Moves a stereo stream's pitch by resampling it: output frame k is read from the input
// at a position that advances by `ratio` input frames per output frame, so a ratio of 2
// raises the pitch an octave and halves the length. The ratio may change between any two
// calls without a break in the sound: only the reading's pace changes. Each frame is read
// through a windowed-sinc kernel, widened (its cutoff lowered) above a ratio of 1 so that
// nothing folds back below the Nyquist frequency.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::audioengine {

class PitchResampler {
 public:
  PitchResampler();

  // The pace of the reading from the next output frame on; greater than 0.
  void setRatio(double ratio);
  // Takes interleaved stereo frames in and appends to `out` every output frame whose
  // kernel the input now covers.
  void process(std::span<const double> in, std::vector<double>& out);
  // Input frames taken in that the reading has not passed yet.
  std::int64_t heldFrames() const;
  // Forgets the input; the next frame taken in is read first, at a ratio kept as set.
  void clear();

 private:
  std::vector<double> input_;  // interleaved stereo, from the oldest frame still needed
  double at_ = 0;              // the reading's position in input_, in frames
  double ratio_ = 1;
};

}  // namespace corvane::audioengine
