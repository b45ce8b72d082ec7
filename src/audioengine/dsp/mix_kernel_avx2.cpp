#include "audioengine/dsp/cpu_features.h"
#include "audioengine/dsp/mix_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define CORVANE_HAVE_AVX2_KERNEL 1
#endif

namespace corvane::audioengine {

#ifdef CORVANE_HAVE_AVX2_KERNEL
namespace {

// AVX2 pair kernel: two tracks in one four-lane register, lanes 0,1 the first track's left
// and right channel, lanes 2,3 the second's, one register per equaliser section. Every
// lane does Biquad::Process's multiplications and additions in the same order on the same
// values as the portable kernel does for its channel (and no fused multiply-add: the
// target enables AVX2 alone), so each track's bits are those of its own call; one
// instruction serves four recurrences where the portable kernel's serves two.
#define CORVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct QuadSection {
  __m256d b0, b1, b2, a1, a2, z1, z2;
};

CORVANE_AVX2 __m256d pairOf(double a, double b, double c, double d) {
  return _mm256_set_pd(d, c, b, a);  // lane 0 is a
}

CORVANE_AVX2 QuadSection loadSection(const Biquad& al, const Biquad& ar, const Biquad& bl,
                                     const Biquad& br) {
  return QuadSection{pairOf(al.b0, ar.b0, bl.b0, br.b0), pairOf(al.b1, ar.b1, bl.b1, br.b1),
                     pairOf(al.b2, ar.b2, bl.b2, br.b2), pairOf(al.a1, ar.a1, bl.a1, br.a1),
                     pairOf(al.a2, ar.a2, bl.a2, br.a2), pairOf(al.z1, ar.z1, bl.z1, br.z1),
                     pairOf(al.z2, ar.z2, bl.z2, br.z2)};
}

CORVANE_AVX2 void storeSection(const QuadSection& s, Biquad& al, Biquad& ar, Biquad& bl,
                               Biquad& br) {
  alignas(32) double z1[4], z2[4];
  _mm256_store_pd(z1, s.z1);
  _mm256_store_pd(z2, s.z2);
  al.z1 = z1[0], ar.z1 = z1[1], bl.z1 = z1[2], br.z1 = z1[3];
  al.z2 = z2[0], ar.z2 = z2[1], bl.z2 = z2[2], br.z2 = z2[3];
}

// Biquad::Process, lane by lane: y = b0 x + z1; z1 = b1 x + z2 - a1 y; z2 = b2 x - a2 y.
CORVANE_AVX2 __m256d process(QuadSection& s, __m256d x) {
  const __m256d y = _mm256_add_pd(_mm256_mul_pd(s.b0, x), s.z1);
  s.z1 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(s.b1, x), s.z2), _mm256_mul_pd(s.a1, y));
  s.z2 = _mm256_sub_pd(_mm256_mul_pd(s.b2, x), _mm256_mul_pd(s.a2, y));
  return y;
}

// A frame of both tracks, times their input factors. Factors of 1 (the usual case) are
// left out: x times 1 is x for every number, and NaN stays NaN, so the products that
// follow are the same; the multiplier is the scarcest unit of this loop.
template <bool kUnitFactors>
CORVANE_AVX2 __m256d frameOf(const double* a, const double* b, __m256d factors) {
  const __m256d x = _mm256_set_m128d(_mm_loadu_pd(b), _mm_loadu_pd(a));
  if constexpr (kUnitFactors) {
    return x;
  } else {
    return _mm256_mul_pd(x, factors);
  }
}

// unstable with the lanes of y that lie beyond the limit set: |y| > 4 is y > 4 or y < -4,
// and false for NaN (ordered compare).
CORVANE_AVX2 __m256d beyondLimit(__m256d unstable, __m256d y) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
  return _mm256_or_pd(unstable,
                      _mm256_cmp_pd(magnitude, _mm256_set1_pd(instabilityLimit), _CMP_GT_OQ));
}

// The two tracks' outputs of one frame, added into their destinations: the first track's,
// then the second's. With one destination the second product is added to the first's sum
// in a register, as the second call would add it to the stored sum.
template <bool kSharedDestination>
CORVANE_AVX2 void emit(__m256d scaled, double* outA, double* outB) {
  const __m128d a = _mm_add_pd(_mm_loadu_pd(outA), _mm256_castpd256_pd128(scaled));
  if constexpr (kSharedDestination) {
    _mm_storeu_pd(outA, _mm_add_pd(a, _mm256_extractf128_pd(scaled, 1)));
  } else {
    _mm_storeu_pd(outA, a);
    _mm_storeu_pd(outB, _mm_add_pd(_mm_loadu_pd(outB), _mm256_extractf128_pd(scaled, 1)));
  }
}

// The loop over the frames, software-pipelined: in step k the low shelf filters frame k,
// the mid peak frame k-1 (the low shelf's output of the step before) and the high shelf
// frame k-2, so that the three sections' recurrences, which do not wait for each other
// within a step, overlap in time instead of one section waiting for the one before it.
// Each section still sees its frames in order, with the same values.
template <bool kSharedDestination, bool kUnitFactors>
CORVANE_AVX2 void runPair(const TrackMix& first, const TrackMix& second, __m256d factors,
                          bool& firstUnstable, bool& secondUnstable) {
  QuadSection low = loadSection(*first.lowLeft, *first.lowRight, *second.lowLeft, *second.lowRight);
  QuadSection mid = loadSection(*first.midLeft, *first.midRight, *second.midLeft, *second.midRight);
  QuadSection high =
      loadSection(*first.highLeft, *first.highRight, *second.highLeft, *second.highRight);
  const __m256d gains =
      pairOf(first.gains.left, first.gains.right, second.gains.left, second.gains.right);
  __m256d unstable = _mm256_setzero_pd();

  const std::size_t frames = first.src.size() / 2;
  const double* inA = first.src.data();
  const double* inB = second.src.data();
  double* outA = first.dst.data();
  double* outB = second.dst.data();
  if (frames > 0) {
    __m256d lowOut = process(low, frameOf<kUnitFactors>(inA, inB, factors));  // frame 0
    if (frames > 1) {
      __m256d midOut = process(mid, lowOut);                                    // frame 0
      lowOut = process(low, frameOf<kUnitFactors>(inA + 2, inB + 2, factors));  // frame 1
      for (std::size_t k = 2; k < frames; ++k) {
        const __m256d y = process(high, midOut);  // frame k - 2
        midOut = process(mid, lowOut);
        lowOut = process(low, frameOf<kUnitFactors>(inA + 2 * k, inB + 2 * k, factors));
        unstable = beyondLimit(unstable, y);
        emit<kSharedDestination>(_mm256_mul_pd(y, gains), outA + 2 * (k - 2), outB + 2 * (k - 2));
      }
      const __m256d y = process(high, midOut);  // frame frames - 2
      unstable = beyondLimit(unstable, y);
      emit<kSharedDestination>(_mm256_mul_pd(y, gains), outA + 2 * (frames - 2),
                               outB + 2 * (frames - 2));
    }
    const __m256d y = process(high, process(mid, lowOut));  // the last frame
    unstable = beyondLimit(unstable, y);
    emit<kSharedDestination>(_mm256_mul_pd(y, gains), outA + 2 * (frames - 1),
                             outB + 2 * (frames - 1));
  }

  storeSection(low, *first.lowLeft, *first.lowRight, *second.lowLeft, *second.lowRight);
  storeSection(mid, *first.midLeft, *first.midRight, *second.midLeft, *second.midRight);
  storeSection(high, *first.highLeft, *first.highRight, *second.highLeft, *second.highRight);
  const int lanes = _mm256_movemask_pd(unstable);
  firstUnstable = (lanes & 0x3) != 0;
  secondUnstable = (lanes & 0xc) != 0;
}

__attribute__((target("avx2"))) void mixAvx2Pair(const TrackMix& first, double firstFactor,
                                                 bool& firstUnstable, const TrackMix& second,
                                                 double secondFactor, bool& secondUnstable) {
  const __m256d factors = pairOf(firstFactor, firstFactor, secondFactor, secondFactor);
  const bool shared = first.dst.data() == second.dst.data();
  if (firstFactor == 1.0 && secondFactor == 1.0) {
    if (shared) return runPair<true, true>(first, second, factors, firstUnstable, secondUnstable);
    return runPair<false, true>(first, second, factors, firstUnstable, secondUnstable);
  }
  if (shared) return runPair<true, false>(first, second, factors, firstUnstable, secondUnstable);
  runPair<false, false>(first, second, factors, firstUnstable, secondUnstable);
}

}  // namespace

const MixPairKernel* avx2MixPairKernel() {
  static const MixPairKernel kernel{"avx2", mixAvx2Pair};
  return haveAvx2() ? &kernel : nullptr;
}

#else

const MixPairKernel* avx2MixPairKernel() {
  return nullptr;
}

#endif  // CORVANE_HAVE_AVX2_KERNEL

}  // namespace corvane::audioengine
