#include "audioengine/dsp/pitch_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace corvane::audioengine {
namespace {

// The kernel reaches this many zero crossings to each side (at a ratio of 1, as many input
// frames). Its cutoff is the Nyquist frequency (lowered above a ratio of 1), so that its
// zero crossings fall on whole frames.
constexpr int kZeroCrossings = 16;
// Kernel values tabulated per zero crossing; read between them by linear interpolation.
constexpr int kTableSteps = 512;
constexpr std::size_t kTableSize = kZeroCrossings * kTableSteps + 2;
// The widest reading: at the highest ratio the kernel spans this many frames each side.
constexpr double kMaxRatio = 2.0;
constexpr int kMaxReach = static_cast<int>(kZeroCrossings * kMaxRatio) + 1;

// The kernel at x zero crossings from its centre: a sinc under a Blackman window.
std::array<double, kTableSize> makeKernel() {
  std::array<double, kTableSize> table{};
  for (std::size_t i = 0; i < kTableSize; ++i) {
    const double x = static_cast<double>(i) / kTableSteps;
    if (x >= kZeroCrossings) break;
    const double arg = std::numbers::pi * x;
    // Exactly 0 at every other whole frame, so that a reading on a frame is that frame.
    const bool onFrame = i % kTableSteps == 0;
    const double sinc = i == 0 ? 1.0 : onFrame ? 0.0 : std::sin(arg) / arg;
    const double phase = std::numbers::pi * (x / kZeroCrossings + 1);  // 0 at the edge
    const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
    table[i] = sinc * window;
  }
  return table;
}

const std::array<double, kTableSize>& kernel() {
  static const std::array<double, kTableSize> table = makeKernel();
  return table;
}

double kernelAt(double x) {
  const double scaled = x * kTableSteps;
  const auto i = static_cast<std::size_t>(scaled);
  if (i + 1 >= kTableSize) return 0;
  const double frac = scaled - static_cast<double>(i);
  const auto& table = kernel();
  return table[i] + (table[i + 1] - table[i]) * frac;
}

}  // namespace

PitchResampler::PitchResampler() {
  input_.reserve(static_cast<std::size_t>(2 * (8192 + 2 * kMaxReach)));
  clear();
}

void PitchResampler::setRatio(double ratio) {
  ratio_ = std::min(ratio, kMaxRatio);
}

void PitchResampler::clear() {
  // Silence before the first frame, so that it is read with a whole kernel at once.
  input_.assign(static_cast<std::size_t>(2 * kMaxReach), 0.0);
  at_ = kMaxReach;
}

std::int64_t PitchResampler::heldFrames() const {
  return static_cast<std::int64_t>(input_.size() / 2) - static_cast<std::int64_t>(at_);
}

void PitchResampler::process(std::span<const double> in, std::vector<double>& out) {
  input_.insert(input_.end(), in.begin(), in.end());
  const auto frames = static_cast<std::int64_t>(input_.size() / 2);
  // Above a ratio of 1 the kernel widens by the ratio, its cutoff lowered by as much.
  const double widen = std::max(1.0, ratio_);
  const int reach = static_cast<int>(std::ceil(kZeroCrossings * widen));
  double weights[2 * kMaxReach + 2];
  for (;;) {
    const auto centre = static_cast<std::int64_t>(at_);
    if (centre + reach >= frames) break;
    const double frac = at_ - static_cast<double>(centre);
    if (frac == 0 && ratio_ == 1) {
      // On a frame at a ratio of 1 (the key at 0) the kernel is 1 there and 0 elsewhere:
      // the frame itself, without the sums. The same frames come out, just as soon.
      out.push_back(input_[2 * centre]);
      out.push_back(input_[2 * centre + 1]);
      at_ += 1;
      continue;
    }
    double sum = 0;
    for (int k = -reach + 1; k <= reach; ++k) {
      const double w = kernelAt(std::fabs(static_cast<double>(k) - frac) / widen);
      weights[k + reach - 1] = w;
      sum += w;
    }
    // Normalised, so that the gain stays exactly 1 whatever the phase of the reading.
    double left = 0, right = 0;
    const double* frame = input_.data() + 2 * (centre - reach + 1);
    for (int j = 0; j < 2 * reach; ++j) {
      left += weights[j] * frame[2 * j];
      right += weights[j] * frame[2 * j + 1];
    }
    out.push_back(left / sum);
    out.push_back(right / sum);
    at_ += ratio_;
  }
  // Frames the widest kernel can no longer reach are dropped.
  const auto unneeded = static_cast<std::int64_t>(at_) - kMaxReach;
  if (unneeded > 4096) {
    input_.erase(input_.begin(), input_.begin() + 2 * unneeded);
    at_ -= static_cast<double>(unneeded);
  }
}

}  // namespace corvane::audioengine
