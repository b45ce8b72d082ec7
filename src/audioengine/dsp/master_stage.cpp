#include "audioengine/dsp/master_stage.h"

#include <cmath>

#include "audioengine/dsp/cpu_features.h"
#if defined(__x86_64__)
#include <immintrin.h>
#define CORVANE_HAVE_AVX2_ENCODER 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::audioengine {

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

// fastFloatToPCM16 of `count` values, little-endian 16-bit samples at `out`.
void encodeOneByOne(const double* values, std::size_t count, std::uint8_t* out) {
  for (std::size_t k = 0; k < count; ++k) {
    const auto sample = static_cast<std::uint16_t>(fastFloatToPCM16(values[k]));
    out[2 * k] = static_cast<std::uint8_t>(sample);
    out[2 * k + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
}

#ifdef CORVANE_HAVE_AVX2_ENCODER
#define CORVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// fastFloatToPCM16 on the four values at p, the same operations lane by lane, as 32-bit
// integers; inside turns false when a value lies outside the knee's threshold (or is NaN).
CORVANE_AVX2 __m128i fourSamples(const double* p, bool& inside) {
  const __m256d y = _mm256_mul_pd(_mm256_loadu_pd(p), _mm256_set1_pd(masterGain));
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
  inside = inside &&
           _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(0.98), _CMP_LE_OQ)) == 15;
  const __m256d v = _mm256_mul_pd(y, _mm256_set1_pd(32767));
  const __m128i whole = _mm256_cvttpd_epi32(v);  // truncates towards zero
  const __m256d rest = _mm256_sub_pd(v, _mm256_cvtepi32_pd(whole));
  // A true compare is all ones (-1): whole + (rest >= 0.5) - (rest <= -0.5), with the
  // compares' 64-bit lanes gathered into four 32-bit ones.
  const __m256i lows = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i up = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(_mm256_cmp_pd(rest, _mm256_set1_pd(0.5), _CMP_GE_OQ)), lows));
  const __m128i down = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(_mm256_cmp_pd(rest, _mm256_set1_pd(-0.5), _CMP_LE_OQ)), lows));
  return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}

// Eight values at a time; a group with any value outside the knee's threshold goes the
// scalar way. Returns how many values it encoded (all but the last few).
__attribute__((target("avx2"))) std::size_t encodeAvx2(std::span<const double> mix,
                                                       std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= mix.size(); i += 8, out += 16) {
    bool inside = true;
    const __m128i low = fourSamples(mix.data() + i, inside);
    const __m128i high = fourSamples(mix.data() + i + 4, inside);
    if (!inside) {
      encodeOneByOne(mix.data() + i, 8, out);
      continue;
    }
    // Within +/-32767, so the saturating pack keeps every value; little-endian store.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, high));
  }
  return i;
}
#endif

}  // namespace

void encodePCM16(std::span<const double> mix, std::uint8_t* out) {
  std::size_t i = 0;
#ifdef CORVANE_HAVE_AVX2_ENCODER
  if (haveAvx2()) {
    i = encodeAvx2(mix, out);
    out += 2 * i;
  }
#endif
#if defined(__SSE2__)
  // fastFloatToPCM16 on four values at once, the same operations lane by lane; a group
  // with any value outside the knee's threshold (or NaN) goes the scalar way.
  const __m128d gain = _mm_set1_pd(masterGain), scale = _mm_set1_pd(32767);
  const __m128d threshold = _mm_set1_pd(0.98), half = _mm_set1_pd(0.5);
  const __m128d signBit = _mm_set1_pd(-0.0);
  auto two = [&](const double* p, bool& inside) {
    const __m128d y = _mm_mul_pd(_mm_loadu_pd(p), gain);
    // |y| <= 0.98 is false for NaN, as the scalar test is.
    inside = inside && _mm_movemask_pd(_mm_cmple_pd(_mm_andnot_pd(signBit, y), threshold)) == 3;
    const __m128d v = _mm_mul_pd(y, scale);
    const __m128i whole = _mm_cvttpd_epi32(v);  // truncates towards zero
    const __m128d rest = _mm_sub_pd(v, _mm_cvtepi32_pd(whole));
    // A true compare is all ones (-1): whole + (rest >= 0.5) - (rest <= -0.5).
    const __m128i up = _mm_castpd_si128(_mm_cmpge_pd(rest, half));
    const __m128i down = _mm_castpd_si128(_mm_cmple_pd(rest, _mm_xor_pd(half, signBit)));
    // The compares' 64-bit lanes, moved to the two low 32-bit lanes of `whole`.
    const __m128i upLow = _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i downLow = _mm_shuffle_epi32(down, _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_add_epi32(_mm_sub_epi32(whole, upLow), downLow);
  };
  for (; i + 4 <= mix.size(); i += 4, out += 8) {  // the rest of the AVX2 groups, or all
    bool inside = true;
    const __m128i low = two(mix.data() + i, inside);
    const __m128i high = two(mix.data() + i + 2, inside);
    if (!inside) {
      encodeOneByOne(mix.data() + i, 4, out);
      continue;
    }
    // Within +/-32767, so the saturating pack keeps every value; little-endian store.
    const __m128i samples = _mm_packs_epi32(_mm_unpacklo_epi64(low, high), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), samples);
  }
#endif
  encodeOneByOne(mix.data() + i, mix.size() - i, out);
}

}  // namespace corvane::audioengine
