// The kernels of the track stage, each one implementation of mixTrackSamples' loop with
// the same bits: the portable one, and the AVX-512 and AVX2 ones where the processor has
// them; and the choice among them by what this processor runs.
#pragma once

#include <span>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/track_placement.h"

namespace corvane::audioengine {

// A filtered sample beyond this magnitude tells of an unstable filter (it is logged).
inline constexpr double instabilityLimit = 4.0;

// The arguments of one mixTrackSamples call, for the calls that mix several tracks.
struct TrackMix {
  std::span<double> dst;
  std::span<const double> src;
  ChannelGains gains;
  Biquad* lowLeft;
  Biquad* midLeft;
  Biquad* highLeft;
  Biquad* lowRight;
  Biquad* midRight;
  Biquad* highRight;
};

// One implementation of mixTrackSamples' loop (the input factor is already decided):
// filters src through the six sections, adds the result times each channel's gain into dst
// and returns whether a filtered sample lay beyond the instability limit. Every kernel
// gives the same bits; they differ only in the instructions that they use.
struct MixKernel {
  const char* name;
  bool (*run)(std::span<double> dst, std::span<const double> src, double factor, ChannelGains gains,
              Biquad& lowLeft, Biquad& midLeft, Biquad& highLeft, Biquad& lowRight,
              Biquad& midRight, Biquad& highRight);
};

// The kernels that this processor can run, fastest first; mixTrackSamples uses the first.
std::span<const MixKernel> availableMixKernels();

// One implementation of the two-track pass of mixTrackPairSamples (factors decided, its
// conditions checked): the two kernel runs, interleaved; returns each track's
// instability.
struct MixPairKernel {
  const char* name;
  void (*run)(const TrackMix& first, double firstFactor, bool& firstUnstable,
              const TrackMix& second, double secondFactor, bool& secondUnstable);
};

// The pair kernels that this processor can run (possibly none), fastest first.
std::span<const MixPairKernel> availableMixPairKernels();

// Runs on any processor: the two channels of a frame side by side in one two-lane vector.
MixKernel portableMixKernel();

// The AVX-512 kernels when this processor (and its operating system) runs them, else null.
const MixKernel* avx512MixKernel();
const MixPairKernel* avx512MixPairKernel();

// The AVX2 pair kernel (two tracks in one four-lane register) when this processor runs it,
// else null.
const MixPairKernel* avx2MixPairKernel();

}  // namespace corvane::audioengine
