// dsp/: the signal processing: equaliser design, mixing and its kernels, the master
// stage, levels, track placement and the CPU features the kernels (and the WAV
// decoders) are chosen by. It includes nothing else of the engine.
//
// The signal path from a track's samples to 16-bit output, shared by playback and export:
// the track stage (equaliser sections and gain, added into a mix buffer) and the master
// stage (-6 dB, soft knee, hard limit, conversion to 16 bits).
#pragma once

#include <cstdint>
#include <span>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/master_stage.h"
#include "audioengine/dsp/mix_kernels.h"
#include "audioengine/dsp/track_placement.h"

namespace corvane::audioengine {

inline constexpr double eqHeadroomGain = 1.0;  // 0 dB

// Filter memory below this magnitude is cleared after each block (see flushNegligibleMemory).
inline constexpr double negligibleFilterMemory = 1e-200;

// Adds src (interleaved stereo), filtered through each channel's low, mid and high section
// and scaled by gain, into dst. Advances the sections' memory. Logs one line when a
// filtered sample exceeded the instability limit. Then clears negligible filter memory.
void mixTrackSamples(std::span<double> dst, std::span<const double> src, Biquad& lowLeft,
                     Biquad& midLeft, Biquad& highLeft, double gain, Biquad& lowRight,
                     Biquad& midRight, Biquad& highRight);
// The same with a gain of its own for each channel (a panned track): the left channel's
// samples are scaled by gains.left, the right channel's by gains.right.
void mixTrackSamples(std::span<double> dst, std::span<const double> src, Biquad& lowLeft,
                     Biquad& midLeft, Biquad& highLeft, ChannelGains gains, Biquad& lowRight,
                     Biquad& midRight, Biquad& highRight);

// mixTrackSamples for `first` and then for `second`: the same mix, filter memory and log
// lines. Two tracks of one length, with twelve distinct sections, destinations that are
// one span or apart, and sources apart from both destinations, are filtered side by side
// in one pass where the processor allows it: the cascade's speed is bound by the latency
// of its recurrences, and two independent ones fill each other's waits. Anything else
// takes the two calls.
void mixTrackPairSamples(const TrackMix& first, const TrackMix& second);

// Sets z1 or z2 to 0 when its magnitude is below negligibleFilterMemory.
void flushNegligibleMemory(Biquad& section);

}  // namespace corvane::audioengine
