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
      _mm_set1_pd(t.gain),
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
                                                  double gain, Biquad& lowLeft, Biquad& midLeft,
                                                  Biquad& highLeft, Biquad& lowRight,
                                                  Biquad& midRight, Biquad& highRight) {
  const std::size_t frames = src.size() / 2;
  if (frames == 0) return false;
  const TrackMix track{dst,       src,       gain,      &lowLeft,  &midLeft,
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

struct PairKernelTable {
  std::array<MixPairKernel, 1> kernels;
  std::size_t count = 0;
};

PairKernelTable detectPairKernels() {
  PairKernelTable table;
#ifdef CORVANE_HAVE_AVX512_KERNEL
  if (__builtin_cpu_supports("avx512f")) table.kernels[table.count++] = {"avx512", mixAvx512Pair};
#endif
  return table;
}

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
  mixTrackSamples(t.dst, t.src, *t.lowLeft, *t.midLeft, *t.highLeft, t.gain, *t.lowRight,
                  *t.midRight, *t.highRight);
}

}  // namespace

std::span<const MixKernel> availableMixKernels() {
  static const KernelTable table = detectKernels();
  return std::span(table.kernels).first(table.count);
}

std::span<const MixPairKernel> availableMixPairKernels() {
  static const PairKernelTable table = detectPairKernels();
  return std::span(table.kernels).first(table.count);
}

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
  assert(src.size() % 2 == 0 && dst.size() >= src.size());
  const double factor = inputFactor(lowLeft, midLeft, highLeft, lowRight, midRight, highRight);
  static const MixKernel kernel = availableMixKernels().front();
  const bool unstable =
      kernel.run(dst, src, factor, gain, lowLeft, midLeft, highLeft, lowRight, midRight, highRight);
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

namespace {

// floatToPCM16 without its library call of std::round, for the common case: within the
// soft knee's threshold the master stage is a plain product, and a value within +/-32767
// rounds half away from zero by truncating it and comparing the remainder, which is exact.
// The knee, the limit and NaN go to floatToPCM16 itself.
std::int16_t fastFloatToPCM16(double x) {
  const double y = x * masterGain;
  if (!(y >= -0.98 && y <= 0.98)) return floatToPCM16(x);
  const double v = y * 32767;
  const auto whole = static_cast<std::int32_t>(v);  // truncates towards zero
  const double rest = v - whole;
  return static_cast<std::int16_t>(whole + (rest >= 0.5) - (rest <= -0.5));
}

}  // namespace

void encodePCM16(std::span<const double> mix, std::uint8_t* out) {
  for (const double value : mix) {
    const auto sample = static_cast<std::uint16_t>(fastFloatToPCM16(value));
    *out++ = static_cast<std::uint8_t>(sample);
    *out++ = static_cast<std::uint8_t>(sample >> 8);
  }
}

}  // namespace corvane::audioengine
