#include "audioengine/dsp/mix_kernels.h"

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

#ifdef CORVANE_HAVE_AVX512_KERNEL
namespace {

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

// One track's pass through the AVX-512 cascade: its pipeline, its factors and gains
// in both lanes, its position in source and destination, and its instability so far.
struct TrackPass {
  Pipeline p;
  __m128d factors, gains;
  const double* in;
  double* out;
  __mmask8 unstable;
};

// The lanes in the order of the pipeline: low, mid, high shelf; left, then right.
struct LaneSections {
  Biquad* lanes[6];
  explicit LaneSections(const TrackMix& t)
      : lanes{t.lowLeft, t.lowRight, t.midLeft, t.midRight, t.highLeft, t.highRight} {}
};

CORVANE_AVX512 TrackPass startPass(const TrackMix& t, double factor) {
  const LaneSections sections(t);
  alignas(64) double fields[7][8] = {};
  for (int lane = 0; lane < 6; ++lane) {
    const Biquad& s = *sections.lanes[lane];
    const double values[7] = {s.b0, s.b1, s.b2, s.a1, s.a2, s.z1, s.z2};
    for (int f = 0; f < 7; ++f) fields[f][lane] = values[f];
  }
  return TrackPass{
      Pipeline{_mm512_load_pd(fields[0]), _mm512_load_pd(fields[1]), _mm512_load_pd(fields[2]),
               _mm512_load_pd(fields[3]), _mm512_load_pd(fields[4]), _mm512_load_pd(fields[5]),
               _mm512_load_pd(fields[6]), _mm512_setzero_pd()},
      _mm_set1_pd(factor),
      _mm_set_pd(t.gains.right, t.gains.left),  // lane 0 is the left channel
      t.src.data(),
      t.dst.data(),
      0};
}

CORVANE_AVX512 void finishPass(const TrackPass& pass, const TrackMix& t) {
  const LaneSections sections(t);
  alignas(64) double fields[2][8];
  _mm512_store_pd(fields[0], pass.p.z1);
  _mm512_store_pd(fields[1], pass.p.z2);
  for (int lane = 0; lane < 6; ++lane) {
    sections.lanes[lane]->z1 = fields[0][lane];
    sections.lanes[lane]->z2 = fields[1][lane];
  }
}

// Runs N tracks of `frames` frames (at least 1) through their cascades in one loop. The
// tracks are independent recurrences, so each does exactly the steps it would do alone;
// in every step the tracks emit in order, so tracks that share one destination add into
// it in track order, as one call after the other does.
template <int N>
CORVANE_AVX512 void runPasses(TrackPass (&t)[N], std::size_t frames) {
  auto input = [&t](int j, std::size_t k) {
    return _mm_mul_pd(_mm_loadu_pd(t[j].in + 2 * k), t[j].factors);
  };
  // Fill the pipelines: steps 0 and 1 (fewer when the block is that short).
  for (int j = 0; j < N; ++j) step<false>(t[j].p, input(j, 0), kLowLanes);
  for (int j = 0; j < N; ++j) {
    if (frames > 1) {
      step<false>(t[j].p, input(j, 1), kLowLanes | kMidLanes);
    } else {
      step<false>(t[j].p, _mm_setzero_pd(), kMidLanes);
    }
  }
  // Steady state: all three sections busy.
  for (std::size_t k = 2; k < frames; ++k) {
    for (int j = 0; j < N; ++j) {
      step<true>(t[j].p, input(j, k), 0xff);
      t[j].unstable |= emit(t[j].p, t[j].out + 2 * (k - 2), t[j].gains);
    }
  }
  // Drain: the last two frames leave the mid peak and the high shelf.
  if (frames > 1) {
    for (int j = 0; j < N; ++j) {
      step<false>(t[j].p, _mm_setzero_pd(), kMidLanes | kHighLanes);
      t[j].unstable |= emit(t[j].p, t[j].out + 2 * (frames - 2), t[j].gains);
    }
  }
  for (int j = 0; j < N; ++j) {
    step<false>(t[j].p, _mm_setzero_pd(), kHighLanes);
    t[j].unstable |= emit(t[j].p, t[j].out + 2 * (frames - 1), t[j].gains);
  }
}

__attribute__((target("avx512f"))) bool mixAvx512(std::span<double> dst,
                                                  std::span<const double> src, double factor,
                                                  ChannelGains gains, Biquad& lowLeft,
                                                  Biquad& midLeft, Biquad& highLeft,
                                                  Biquad& lowRight, Biquad& midRight,
                                                  Biquad& highRight) {
  const std::size_t frames = src.size() / 2;
  if (frames == 0) return false;
  const TrackMix track{dst,       src,       gains,     &lowLeft,  &midLeft,
                       &highLeft, &lowRight, &midRight, &highRight};
  TrackPass passes[1] = {startPass(track, factor)};
  runPasses(passes, frames);
  finishPass(passes[0], track);
  return passes[0].unstable != 0;
}

__attribute__((target("avx512f"))) void mixAvx512Pair(const TrackMix& first, double firstFactor,
                                                      bool& firstUnstable, const TrackMix& second,
                                                      double secondFactor, bool& secondUnstable) {
  const std::size_t frames = first.src.size() / 2;
  firstUnstable = secondUnstable = false;
  if (frames == 0) return;
  TrackPass passes[2] = {startPass(first, firstFactor), startPass(second, secondFactor)};
  runPasses(passes, frames);
  finishPass(passes[0], first);
  finishPass(passes[1], second);
  firstUnstable = passes[0].unstable != 0;
  secondUnstable = passes[1].unstable != 0;
}

// Also checks that the operating system saves the 512-bit registers.
bool haveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f");
  return have;
}

}  // namespace

const MixKernel* avx512MixKernel() {
  static const MixKernel kernel{"avx512", mixAvx512};
  return haveAvx512() ? &kernel : nullptr;
}

const MixPairKernel* avx512MixPairKernel() {
  static const MixPairKernel kernel{"avx512", mixAvx512Pair};
  return haveAvx512() ? &kernel : nullptr;
}

#else

const MixKernel* avx512MixKernel() {
  return nullptr;
}

const MixPairKernel* avx512MixPairKernel() {
  return nullptr;
}

#endif  // CORVANE_HAVE_AVX512_KERNEL

}  // namespace corvane::audioengine
