#include "audioengine/mixing.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

#include "support/log.h"

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 intrinsics (their deliberately undefined pass-through
// operand) as "may be used uninitialized"; the diagnostic points into the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define CORVANE_HAVE_AVX512_KERNEL 1
#endif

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

bool mixPortable(std::span<double> dst, std::span<const double> src, double factor, double gain,
                 Biquad& lowLeft, Biquad& midLeft, Biquad& highLeft, Biquad& lowRight,
                 Biquad& midRight, Biquad& highRight) {
  StereoSection low(lowLeft, lowRight), mid(midLeft, midRight), high(highLeft, highRight);
  const Lanes factors = {factor, factor};
  const Lanes gains = {gain, gain};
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

#ifdef CORVANE_HAVE_AVX512_KERNEL

// AVX-512 kernel: all six sections in one eight-lane register, software-pipelined.
// Lanes 0,1 hold the low shelf (left, right), lanes 2,3 the mid peak, lanes 4,5 the high
// shelf; lanes 6,7 are idle (zero coefficients and memory, so they stay 0). In step k the
// low shelf filters frame k, the mid peak frame k-1 (the low shelf's output of the step
// before) and the high shelf frame k-2. Every lane still does Biquad::Process's
// multiplications and additions in the same order on the same values, so the bits are
// those of the scalar cascade; only the three sections' recurrences now overlap in time
// instead of waiting for each other, and one instruction serves six sections.
#define CORVANE_AVX512 __attribute__((target("avx512f"), always_inline)) inline

struct Pipeline {
  __m512d b0, b1, b2, a1, a2, z1, z2, y;
};

constexpr __mmask8 kLowLanes = 0x03, kMidLanes = 0x0c, kHighLanes = 0x30;

// One step of the cascade. active says which sections have a real frame in this step:
// only their memory advances.
template <bool kAllActive>
CORVANE_AVX512 void step(Pipeline& p, __m128d frame, __mmask8 active) {
  // x: the new frame for the low shelf, the previous step's low and mid outputs for the
  // mid peak and the high shelf, and the idle lanes' own zeros.
  const __m512i from = _mm512_set_epi64(7, 6, 3, 2, 1, 0, 9, 8);
  const __m512d x = _mm512_permutex2var_pd(p.y, from, _mm512_castpd128_pd512(frame));
  const __m512d y = _mm512_add_pd(_mm512_mul_pd(p.b0, x), p.z1);
  const __m512d z1 =
      _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(p.b1, x), p.z2), _mm512_mul_pd(p.a1, y));
  const __m512d z2 = _mm512_sub_pd(_mm512_mul_pd(p.b2, x), _mm512_mul_pd(p.a2, y));
  if constexpr (kAllActive) {
    p.z1 = z1;
    p.z2 = z2;
  } else {
    p.z1 = _mm512_mask_mov_pd(p.z1, active, z1);
    p.z2 = _mm512_mask_mov_pd(p.z2, active, z2);
  }
  p.y = y;
}

// Adds the high shelf's output (frame k-2) times gain into out and notes whether it lay
// beyond the limit. |y| > 4 is y > 4 or y < -4, and false for NaN (ordered compare).
CORVANE_AVX512 __mmask8 emit(const Pipeline& p, double* out, __m128d gains) {
  const __m128d y = _mm512_castpd512_pd128(_mm512_shuffle_f64x2(p.y, p.y, 2));  // lanes 4,5
  _mm_storeu_pd(out, _mm_add_pd(_mm_loadu_pd(out), _mm_mul_pd(y, gains)));
  return _mm512_mask_cmp_pd_mask(kHighLanes, _mm512_abs_pd(p.y), _mm512_set1_pd(instabilityLimit),
                                 _CMP_GT_OQ);
}

__attribute__((target("avx512f"))) bool mixAvx512(std::span<double> dst,
                                                  std::span<const double> src, double factor,
                                                  double gain, Biquad& lowLeft, Biquad& midLeft,
                                                  Biquad& highLeft, Biquad& lowRight,
                                                  Biquad& midRight, Biquad& highRight) {
  const std::size_t frames = src.size() / 2;
  if (frames == 0) return false;

  const Biquad* sections[6] = {&lowLeft, &lowRight, &midLeft, &midRight, &highLeft, &highRight};
  alignas(64) double fields[7][8] = {};
  for (int lane = 0; lane < 6; ++lane) {
    const Biquad& s = *sections[lane];
    const double values[7] = {s.b0, s.b1, s.b2, s.a1, s.a2, s.z1, s.z2};
    for (int f = 0; f < 7; ++f) fields[f][lane] = values[f];
  }
  Pipeline p{_mm512_load_pd(fields[0]), _mm512_load_pd(fields[1]), _mm512_load_pd(fields[2]),
             _mm512_load_pd(fields[3]), _mm512_load_pd(fields[4]), _mm512_load_pd(fields[5]),
             _mm512_load_pd(fields[6]), _mm512_setzero_pd()};

  const __m128d factors = _mm_set1_pd(factor);
  const __m128d gains = _mm_set1_pd(gain);
  const double* in = src.data();
  double* out = dst.data();
  auto input = [&](std::size_t k) { return _mm_mul_pd(_mm_loadu_pd(in + 2 * k), factors); };
  __mmask8 unstable = 0;

  // Fill the pipeline: steps 0 and 1 (fewer when the block is that short).
  step<false>(p, input(0), kLowLanes);
  if (frames > 1) {
    step<false>(p, input(1), kLowLanes | kMidLanes);
  } else {
    step<false>(p, _mm_setzero_pd(), kMidLanes);
  }
  // Steady state: all three sections busy.
  for (std::size_t k = 2; k < frames; ++k) {
    step<true>(p, input(k), 0xff);
    unstable |= emit(p, out + 2 * (k - 2), gains);
  }
  // Drain: the last two frames leave the mid peak and the high shelf.
  if (frames > 1) {
    step<false>(p, _mm_setzero_pd(), kMidLanes | kHighLanes);
    unstable |= emit(p, out + 2 * (frames - 2), gains);
  }
  step<false>(p, _mm_setzero_pd(), kHighLanes);
  unstable |= emit(p, out + 2 * (frames - 1), gains);

  _mm512_store_pd(fields[5], p.z1);
  _mm512_store_pd(fields[6], p.z2);
  Biquad* targets[6] = {&lowLeft, &lowRight, &midLeft, &midRight, &highLeft, &highRight};
  for (int lane = 0; lane < 6; ++lane) {
    targets[lane]->z1 = fields[5][lane];
    targets[lane]->z2 = fields[6][lane];
  }
  return unstable != 0;
}

#endif  // CORVANE_HAVE_AVX512_KERNEL

// A fixed table, not a vector: the first mix on the engine loop must not allocate.
struct KernelTable {
  std::array<MixKernel, 2> kernels;
  std::size_t count = 0;
};

KernelTable detectKernels() {
  KernelTable table;
#ifdef CORVANE_HAVE_AVX512_KERNEL
  // Also checks that the operating system saves the 512-bit registers.
  if (__builtin_cpu_supports("avx512f")) table.kernels[table.count++] = {"avx512", mixAvx512};
#endif
  table.kernels[table.count++] = {"portable", mixPortable};
  return table;
}

}  // namespace

std::span<const MixKernel> availableMixKernels() {
  static const KernelTable table = detectKernels();
  return std::span(table.kernels).first(table.count);
}

void mixTrackSamples(std::span<double> dst, std::span<const double> src, Biquad& lowLeft,
                     Biquad& midLeft, Biquad& highLeft, double gain, Biquad& lowRight,
                     Biquad& midRight, Biquad& highRight) {
  assert(src.size() % 2 == 0 && dst.size() >= src.size());
  const bool allBypass = lowLeft.IsBypass() && midLeft.IsBypass() && highLeft.IsBypass() &&
                         lowRight.IsBypass() && midRight.IsBypass() && highRight.IsBypass();
  const double factor = allBypass ? 1.0 : eqHeadroomGain;
  static const MixKernel kernel = availableMixKernels().front();
  const bool unstable =
      kernel.run(dst, src, factor, gain, lowLeft, midLeft, highLeft, lowRight, midRight, highRight);
  for (Biquad* section : {&lowLeft, &midLeft, &highLeft, &lowRight, &midRight, &highRight}) {
    flushNegligibleMemory(*section);
  }
  if (unstable) {
    support::logLine("audioengine: EQ instability detected (sample exceeded +/-4.0)");
  }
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

double clampSample(double x) {
  double y = x * masterGain;
  if (y > 0.98) {
    y = 0.98 + 0.02 * std::tanh((y - 0.98) / 0.02);
  } else if (y < -0.98) {
    y = -0.98 - 0.02 * std::tanh((-y - 0.98) / 0.02);
  }
  if (y > 1) return 1;
  if (y < -1) return -1;
  return y;
}

std::int16_t floatToPCM16(double x) {
  const double v = clampSample(x) * 32767;
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::round(v));  // std::round rounds halves away from zero
}

}  // namespace corvane::audioengine
