#include "audioengine/dsp/mixing.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "support/log.h"

namespace corvane::audioengine {
namespace {

double inputFactor(const Biquad& lowLeft, const Biquad& midLeft, const Biquad& highLeft,
                   const Biquad& lowRight, const Biquad& midRight, const Biquad& highRight) {
  const bool allBypass = lowLeft.IsBypass() && midLeft.IsBypass() && highLeft.IsBypass() &&
                         lowRight.IsBypass() && midRight.IsBypass() && highRight.IsBypass();
  return allBypass ? 1.0 : eqHeadroomGain;
}

// The end of mixTrackSamples after its kernel ran.
void finishTrack(Biquad& lowLeft, Biquad& midLeft, Biquad& highLeft, Biquad& lowRight,
                 Biquad& midRight, Biquad& highRight, bool unstable) {
  for (Biquad* section : {&lowLeft, &midLeft, &highLeft, &lowRight, &midRight, &highRight}) {
    flushNegligibleMemory(*section);
  }
  if (unstable) {
    support::logLine("audioengine: EQ instability detected (sample exceeded +/-4.0)");
  }
}

bool overlaps(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + bBytes && y < x + aBytes;
}

template <typename T>
bool overlaps(std::span<T> a, std::span<const double> b) {
  return overlaps(a.data(), a.size_bytes(), b.data(), b.size_bytes());
}

// Whether two tracks may be filtered side by side with the result of one call after the
// other (see mixTrackPairSamples).
bool canInterleave(const TrackMix& a, const TrackMix& b) {
  if (a.src.size() != b.src.size() || a.dst.size() < a.src.size() || b.dst.size() < b.src.size()) {
    return false;
  }
  // The part of each destination that the call writes.
  const std::span<const double> aOut = a.dst.first(a.src.size());
  const std::span<const double> bOut = b.dst.first(b.src.size());
  if (aOut.data() != bOut.data() && overlaps(aOut, bOut)) return false;
  for (const auto& out : {aOut, bOut}) {
    if (overlaps(a.src, out) || overlaps(b.src, out)) return false;
  }
  const Biquad* sections[12] = {a.lowLeft,  a.midLeft,   a.highLeft, a.lowRight,
                                a.midRight, a.highRight, b.lowLeft,  b.midLeft,
                                b.highLeft, b.lowRight,  b.midRight, b.highRight};
  for (int i = 0; i < 12; ++i) {
    for (int j = i + 1; j < 12; ++j) {
      if (sections[i] == sections[j]) return false;
    }
  }
  return true;
}

void mixOne(const TrackMix& t) {
  mixTrackSamples(t.dst, t.src, *t.lowLeft, *t.midLeft, *t.highLeft, t.gains, *t.lowRight,
                  *t.midRight, *t.highRight);
}

}  // namespace

void mixTrackPairSamples(const TrackMix& first, const TrackMix& second) {
  const auto kernels = availableMixPairKernels();
  if (kernels.empty() || !canInterleave(first, second)) {
    mixOne(first);
    mixOne(second);
    return;
  }
  bool firstUnstable = false, secondUnstable = false;
  kernels.front().run(first,
                      inputFactor(*first.lowLeft, *first.midLeft, *first.highLeft, *first.lowRight,
                                  *first.midRight, *first.highRight),
                      firstUnstable, second,
                      inputFactor(*second.lowLeft, *second.midLeft, *second.highLeft,
                                  *second.lowRight, *second.midRight, *second.highRight),
                      secondUnstable);
  finishTrack(*first.lowLeft, *first.midLeft, *first.highLeft, *first.lowRight, *first.midRight,
              *first.highRight, firstUnstable);
  finishTrack(*second.lowLeft, *second.midLeft, *second.highLeft, *second.lowRight,
              *second.midRight, *second.highRight, secondUnstable);
}

void mixTrackSamples(std::span<double> dst, std::span<const double> src, Biquad& lowLeft,
                     Biquad& midLeft, Biquad& highLeft, double gain, Biquad& lowRight,
                     Biquad& midRight, Biquad& highRight) {
  mixTrackSamples(dst, src, lowLeft, midLeft, highLeft, ChannelGains{gain, gain}, lowRight,
                  midRight, highRight);
}

void mixTrackSamples(std::span<double> dst, std::span<const double> src, Biquad& lowLeft,
                     Biquad& midLeft, Biquad& highLeft, ChannelGains gains, Biquad& lowRight,
                     Biquad& midRight, Biquad& highRight) {
  assert(src.size() % 2 == 0 && dst.size() >= src.size());
  const double factor = inputFactor(lowLeft, midLeft, highLeft, lowRight, midRight, highRight);
  static const MixKernel kernel = availableMixKernels().front();
  const bool unstable = kernel.run(dst, src, factor, gains, lowLeft, midLeft, highLeft, lowRight,
                                   midRight, highRight);
  finishTrack(lowLeft, midLeft, highLeft, lowRight, midRight, highRight, unstable);
}

void flushNegligibleMemory(Biquad& section) {
  // After sound turns into digital silence the memory decays towards zero and then lingers
  // in subnormal numbers, which cost the processor fifty to a hundred times more per
  // operation, for as long as the silence lasts. A memory this small is some 190 orders of
  // magnitude below the least 16-bit step, so it is cleared between blocks, in playback and
  // export alike. NaN is left as it is.
  if (std::fabs(section.z1) < negligibleFilterMemory) section.z1 = 0;
  if (std::fabs(section.z2) < negligibleFilterMemory) section.z2 = 0;
}

}  // namespace corvane::audioengine
