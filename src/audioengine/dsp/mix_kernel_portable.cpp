#include <cstring>

#include "audioengine/dsp/mix_kernels.h"

namespace corvane::audioengine {
namespace {

// Portable kernel. The left and right channel of a frame travel together in one two-lane
// vector: the two channels are independent recurrences, so each lane does exactly the
// scalar operations of its own channel, in the same order, and the results are
// bit-identical to filtering the channels one after the other. (Vector extensions of GCC
// and clang: SSE2 on x86-64.)
typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));
using LaneMask = decltype(Lanes{} > Lanes{});

Lanes loadFrame(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void storeFrame(double* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

// One band of both channels, held in registers for the block: lane 0 is the left
// section, lane 1 the right. Keeping the memory in locals instead of the Biquad objects
// lets the compiler keep it out of memory, since the stores into the mix buffer could
// otherwise alias it.
struct StereoSection {
  Lanes b0, b1, b2, a1, a2, z1, z2;

  StereoSection(const Biquad& l, const Biquad& r)
      : b0{l.b0, r.b0},
        b1{l.b1, r.b1},
        b2{l.b2, r.b2},
        a1{l.a1, r.a1},
        a2{l.a2, r.a2},
        z1{l.z1, r.z1},
        z2{l.z2, r.z2} {}

  // Biquad::Process, lane by lane.
  Lanes process(Lanes x) {
    const Lanes y = b0 * x + z1;
    z1 = b1 * x + z2 - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }

  void storeMemory(Biquad& l, Biquad& r) const {
    l.z1 = z1[0];
    l.z2 = z2[0];
    r.z1 = z1[1];
    r.z2 = z2[1];
  }
};

bool mixPortable(std::span<double> dst, std::span<const double> src, double factor,
                 ChannelGains channelGains, Biquad& lowLeft, Biquad& midLeft, Biquad& highLeft,
                 Biquad& lowRight, Biquad& midRight, Biquad& highRight) {
  StereoSection low(lowLeft, lowRight), mid(midLeft, midRight), high(highLeft, highRight);
  const Lanes factors = {factor, factor};
  const Lanes gains = {channelGains.left, channelGains.right};
  const Lanes upperLimit = {instabilityLimit, instabilityLimit};
  const Lanes lowerLimit = -upperLimit;
  LaneMask unstable = {};

  const std::size_t frames = src.size() / 2;
  const double* in = src.data();
  double* out = dst.data();
  for (std::size_t frame = 0; frame < frames; ++frame, in += 2, out += 2) {
    const Lanes y = high.process(mid.process(low.process(loadFrame(in) * factors)));
    // NaN compares false both ways, so it never counts as unstable.
    unstable |= (y > upperLimit) | (y < lowerLimit);
    storeFrame(out, loadFrame(out) + y * gains);
  }

  low.storeMemory(lowLeft, lowRight);
  mid.storeMemory(midLeft, midRight);
  high.storeMemory(highLeft, highRight);
  return unstable[0] | unstable[1];
}

}  // namespace

MixKernel portableMixKernel() {
  return {"portable", mixPortable};
}

}  // namespace corvane::audioengine
