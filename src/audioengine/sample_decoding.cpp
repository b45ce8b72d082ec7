#include "audioengine/sample_decoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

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

// One integer sample of Bytes bytes, little-endian, scaled by 2^-(bits-1). Every value is
// exact in a double.
template <int Bytes>
double pcmSample(const std::uint8_t* p) {
  if constexpr (Bytes == 1) {
    return (static_cast<int>(p[0]) - 128) * 0x1p-7;
  } else if constexpr (Bytes == 2) {
    std::int16_t value;
    std::memcpy(&value, p, sizeof value);
    return value * 0x1p-15;
  } else if constexpr (Bytes == 3) {
    return pcm24(word24(p));
  } else {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value * 0x1p-31;
  }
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

template <int Bytes, int Channels, bool Float>
struct FormatOf {
  static constexpr std::size_t stride = static_cast<std::size_t>(Bytes) * Channels;

  static void decodeFrames(double* dst, const std::uint8_t* src, std::size_t frames) {
    if constexpr (Bytes == 3) {
      if (frames == 0) return;
      // Only the first sample has no byte of the data before it.
      const double first = pcm24(word24(src));
      dst[0] = first;
      dst[1] = Channels == 2 ? pcm24(word24AfterByte(src + 3)) : first;
      for (std::size_t i = 1; i < frames; ++i) {
        src += stride;
        dst += 2;
        const double left = pcm24(word24AfterByte(src));
        dst[0] = left;
        dst[1] = Channels == 2 ? pcm24(word24AfterByte(src + 3)) : left;
      }
      return;
    }
    for (std::size_t i = 0; i < frames; ++i, src += stride, dst += 2) {
      const double left = sampleAt<Bytes, Float>(src);
      dst[0] = left;
      dst[1] = Channels == 2 ? sampleAt<Bytes, Float>(src + Bytes) : left;
    }
  }

  static constexpr SampleFormat format{stride, decodeFrames};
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
