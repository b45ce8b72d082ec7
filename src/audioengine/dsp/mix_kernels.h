// The kernels of the track stage, each one implementation of mixTrackSamples' loop with
// the same bits: the portable one, and the AVX-512 and AVX2 ones where the processor has them.
#pragma once

#include "audioengine/dsp/mixing.h"

namespace corvane::audioengine {

// Runs on any processor: the two channels of a frame side by side in one two-lane vector.
MixKernel portableMixKernel();

// The AVX-512 kernels when this processor (and its operating system) runs them, else null.
const MixKernel* avx512MixKernel();
const MixPairKernel* avx512MixPairKernel();

// The AVX2 pair kernel (two tracks in one four-lane register) when this processor runs it,
// else null.
const MixPairKernel* avx2MixPairKernel();

}  // namespace corvane::audioengine
