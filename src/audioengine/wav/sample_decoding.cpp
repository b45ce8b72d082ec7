#include "audioengine/wav/sample_decoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "audioengine/dsp/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define CORVANE_HAVE_AVX2_DECODER 1
#endif

namespace corvane::audioengine {

using support::Error;
using support::Status;

namespace {

static_assert(std::endian::native == std::endian::little,
              "samples are read in the machine's byte order, which must be the file's");

// A 24-bit sample whose three bytes sit in the top of a 32-bit word: the arithmetic shift
// brings the sign of the third byte down with them.
double pcm24(std::uint32_t word) {
  return (static_cast<std::int32_t>(word) >> 8) * 0x1p-23;
}

// The word of the 24-bit sample at `p`, from its own three bytes.
std::uint32_t word24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 24);
}

// The same word from one 4-byte load that ends with the sample; the byte before it drops
// out in pcm24's shift. Nearly twice as fast as gathering the bytes, but only for a sample
// that has a byte of the data before it.
std::uint32_t word24AfterByte(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p - 1, sizeof word);
  return word;
}

// One integer sample of Bytes bytes, little-endian, as the signed integer it holds.
template <int Bytes>
std::int32_t pcmInteger(const std::uint8_t* p) {
  if constexpr (Bytes == 1) {
    return static_cast<int>(p[0]) - 128;
  } else if constexpr (Bytes == 2) {
    std::int16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  } else if constexpr (Bytes == 3) {
    return static_cast<std::int32_t>(word24(p)) >> 8;
  } else {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
}

// What scales an integer sample of Bytes bytes to [-1, 1): 2^-(bits-1), exactly.
template <int Bytes>
constexpr double kPcmScale = 1.0 / static_cast<double>(std::uint64_t{1} << (8 * Bytes - 1));

// The sample scaled. Every value is exact in a double.
template <int Bytes>
double pcmSample(const std::uint8_t* p) {
  return pcmInteger<Bytes>(p) * kPcmScale<Bytes>;
}

double floatSample(const std::uint8_t* p) {
  float value;
  std::memcpy(&value, p, sizeof value);
  return static_cast<double>(value);
}

template <int Bytes, bool Float>
double sampleAt(const std::uint8_t* p) {
  if constexpr (Float) {
    return floatSample(p);
  } else {
    return pcmSample<Bytes>(p);
  }
}

#ifdef CORVANE_HAVE_AVX2_DECODER

// 24-bit samples eight at a time: each group of four (12 bytes) is loaded as 16 bytes,
// a byte shuffle puts every sample's three bytes into the top of a 32-bit lane, and then
// pcm24's shift and scaling run on all lanes at once: every value is exactly pcm24's.
// Decodes `samples` samples, leaving the last few (and always at least two, so that no
// load reaches past the data) to the caller; returns how many it decoded.
#define CORVANE_AVX2 __attribute__((target("avx2")))

// Four samples from the 16 bytes at `p` (the last four unused).
CORVANE_AVX2 __attribute__((always_inline)) inline __m256d four24(const std::uint8_t* p) {
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i words = _mm_srai_epi32(_mm_shuffle_epi8(bytes, spread), 8);
  return _mm256_mul_pd(_mm256_cvtepi32_pd(words), _mm256_set1_pd(0x1p-23));
}

template <int Channels>
CORVANE_AVX2 std::size_t decode24Avx2(double* dst, const std::uint8_t* src, std::size_t samples) {
  std::size_t done = 0;
  for (; done + 10 <= samples; done += 8, src += 24) {
    const __m256d a = four24(src), b = four24(src + 12);
    if constexpr (Channels == 2) {
      _mm256_storeu_pd(dst, a);
      _mm256_storeu_pd(dst + 4, b);
      dst += 8;
    } else {
      _mm256_storeu_pd(dst, _mm256_permute4x64_pd(a, 0x50));
      _mm256_storeu_pd(dst + 4, _mm256_permute4x64_pd(a, 0xFA));
      _mm256_storeu_pd(dst + 8, _mm256_permute4x64_pd(b, 0x50));
      _mm256_storeu_pd(dst + 12, _mm256_permute4x64_pd(b, 0xFA));
      dst += 16;
    }
  }
  return done;
}

// The largest magnitude of the 24-bit samples, as a 32-bit integer: eight samples at a time
// as decode24Avx2 takes them, with the same rule for the last few; returns how many it
// looked at.
CORVANE_AVX2 std::size_t peak24Avx2(const std::uint8_t* src, std::size_t samples,
                                    std::uint32_t& peak) {
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  __m256i largest = _mm256_setzero_si256();
  std::size_t done = 0;
  for (; done + 10 <= samples; done += 8, src += 24) {
    const __m256i bytes =
        _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)));
    const __m256i words = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, spread), 8);
    largest = _mm256_max_epu32(largest, _mm256_abs_epi32(words));
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
  for (const std::uint32_t lane : lanes) peak = std::max(peak, lane);
  return done;
}

#endif  // CORVANE_HAVE_AVX2_DECODER

template <int Bytes, int Channels, bool Float>
struct FormatOf {
  static constexpr std::size_t stride = static_cast<std::size_t>(Bytes) * Channels;

  static void decodeFrames(double* dst, const std::uint8_t* src, std::size_t frames) {
    if constexpr (Bytes == 3) {
#ifdef CORVANE_HAVE_AVX2_DECODER
      if (haveAvx2()) {
        // Whole frames only: a stereo frame's two samples stay together.
        const std::size_t done = decode24Avx2<Channels>(dst, src, frames * Channels) / Channels;
        src += done * stride;
        dst += 2 * done;
        frames -= done;
        if (done > 0) {
          decodeRest24(dst, src, frames);
          return;
        }
      }
#endif
      if (frames == 0) return;
      // Only the first sample has no byte of the data before it.
      const double first = pcm24(word24(src));
      dst[0] = first;
      dst[1] = Channels == 2 ? pcm24(word24AfterByte(src + 3)) : first;
      decodeRest24(dst + 2, src + stride, frames - 1);
      return;
    }
    for (std::size_t i = 0; i < frames; ++i, src += stride, dst += 2) {
      const double left = sampleAt<Bytes, Float>(src);
      dst[0] = left;
      dst[1] = Channels == 2 ? sampleAt<Bytes, Float>(src + Bytes) : left;
    }
  }

  // 24-bit frames that all have a byte of the data before them.
  static void decodeRest24(double* dst, const std::uint8_t* src, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i, src += stride, dst += 2) {
      const double left = pcm24(word24AfterByte(src));
      dst[0] = left;
      dst[1] = Channels == 2 ? pcm24(word24AfterByte(src + 3)) : left;
    }
  }

  // Integer samples are compared as integers (their magnitudes, exact in 32 bits) and
  // scaled once: scaling by a power of two keeps every value exact and their order, so
  // the largest scaled value is the scaled largest one. A float widens exactly to the
  // double it decodes to, so its magnitudes compare the same as floats.
  static double peakFrames(const std::uint8_t* src, std::size_t frames) {
    const std::size_t samples = frames * Channels;
    if constexpr (Float) {
      float peak = 0;
      for (std::size_t i = 0; i < samples; ++i, src += Bytes) {
        float value;
        std::memcpy(&value, src, sizeof value);
        const float magnitude = std::fabs(value);
        if (magnitude > peak) peak = magnitude;
      }
      return static_cast<double>(peak);
    } else {
      std::uint32_t peak = 0;
      std::size_t i = 0;
#ifdef CORVANE_HAVE_AVX2_DECODER
      if constexpr (Bytes == 3) {
        if (haveAvx2()) {
          i = peak24Avx2(src, samples, peak);
          src += i * Bytes;
        }
      }
#endif
      for (; i < samples; ++i, src += Bytes) peak = std::max(peak, magnitude(src));
      return static_cast<double>(peak) * kPcmScale<Bytes>;
    }
  }

  // The magnitude of one integer sample before scaling (exact in 32 bits, the most
  // negative 32-bit value included).
  static std::uint32_t magnitude(const std::uint8_t* p) {
    const std::int64_t value = pcmInteger<Bytes>(p);
    return static_cast<std::uint32_t>(value < 0 ? -value : value);
  }

  static constexpr SampleFormat format{stride, decodeFrames, peakFrames};
};

template <int Channels>
const SampleFormat* pcmFormat(int bits) {
  switch (bits) {
    case 8:
      return &FormatOf<1, Channels, false>::format;
    case 16:
      return &FormatOf<2, Channels, false>::format;
    case 24:
      return &FormatOf<3, Channels, false>::format;
    case 32:
      return &FormatOf<4, Channels, false>::format;
    default:
      return nullptr;
  }
}

// Decodes at most the frames that `destination` has room for.
void decodeInto(std::span<double> destination, std::span<const std::uint8_t> data,
                const SampleFormat& format) {
  const std::size_t frames = std::min(data.size() / format.stride, destination.size() / 2);
  format.decodeFrames(destination.data(), data.data(), frames);
}

Status unsupportedChannels(int channels) {
  return support::fail("unsupported channel count " + std::to_string(channels));
}

}  // namespace

const SampleFormat* sampleFormat(std::uint16_t tag, int bits, int channels) {
  if (channels != 1 && channels != 2) return nullptr;
  if (tag == kFormatPCM) return channels == 1 ? pcmFormat<1>(bits) : pcmFormat<2>(bits);
  if (tag == kFormatFloat && bits == 32) {
    return channels == 1 ? &FormatOf<4, 1, true>::format : &FormatOf<4, 2, true>::format;
  }
  return nullptr;
}

std::optional<Error> pcmBitDepthError(int bits) {
  if (bits / 8 == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return Error("unsupported pcm bit depth " + std::to_string(bits));
  }
  return std::nullopt;
}

Status decodePCM(std::span<double> destination, std::span<const std::uint8_t> data, int channels,
                 int bits) {
  if (auto error = pcmBitDepthError(bits)) return support::fail(std::move(*error));
  const SampleFormat* format = sampleFormat(kFormatPCM, bits, channels);
  if (format == nullptr) return unsupportedChannels(channels);
  decodeInto(destination, data, *format);
  return {};
}

double decodePCMSample(std::span<const std::uint8_t> bytes, int bits) {
  switch (bits) {
    case 8:
      return pcmSample<1>(bytes.data());
    case 16:
      return pcmSample<2>(bytes.data());
    case 24:
      return pcmSample<3>(bytes.data());
    default:
      return pcmSample<4>(bytes.data());
  }
}

Status decodeFloat32(std::span<double> destination, std::span<const std::uint8_t> data,
                     int channels) {
  const SampleFormat* format = sampleFormat(kFormatFloat, 32, channels);
  if (format == nullptr) return unsupportedChannels(channels);
  if (data.size() % format->stride != 0) return support::fail("invalid float pcm data length");
  decodeInto(destination, data, *format);
  return {};
}

}  // namespace corvane::audioengine
