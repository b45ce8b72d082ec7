// Sample decoding: the one conversion of each accepted sample format (integer PCM of 8,
// 16, 24 or 32 bits, 32-bit float; mono or stereo) into interleaved stereo doubles, used
// by the loader and by the streaming render alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "support/error.h"

namespace corvane::audioengine {

inline constexpr std::uint16_t kFormatPCM = 1;
inline constexpr std::uint16_t kFormatFloat = 3;

// The decoder of one sample format, compiled once per format so its loop has no branches.
struct SampleFormat {
  std::size_t stride;  // bytes per frame in the file
  // Decodes `frames` whole frames at `src` into 2 x `frames` values at `dst`; a mono
  // sample goes to both sides.
  void (*decodeFrames)(double* dst, const std::uint8_t* src, std::size_t frames);
  // The largest magnitude among the values that decodeFrames gives for `frames` frames at
  // `src` (0 for none; a NaN never counts, an infinity does), found without decoding them:
  // for the waveform overview of a stem as it loads.
  double (*peakFrames)(const std::uint8_t* src, std::size_t frames);
};

// The decoder of (format tag, bits per sample, channels); null for a format the reader
// refuses.
const SampleFormat* sampleFormat(std::uint16_t tag, int bits, int channels);

// Fills `destination` (interleaved stereo) from integer PCM `data` of `channels` channels;
// a mono sample goes to both sides. A partial frame at the end is ignored, and frames
// beyond the room of `destination` are not decoded.
support::Status decodePCM(std::span<double> destination, std::span<const std::uint8_t> data,
                          int channels, int bits);

// One integer sample of `bits` bits (8, 16, 24 or 32) from the first bits/8 bytes, scaled
// to -1 up to (not including) +1. The caller has checked the bit depth.
double decodePCMSample(std::span<const std::uint8_t> bytes, int bits);

// Fills `destination` from 32-bit float `data`, widened exactly; fails when the data is
// not a whole number of frames. Frames beyond the room of `destination` are not decoded.
support::Status decodeFloat32(std::span<double> destination, std::span<const std::uint8_t> data,
                              int channels);

// The error of an integer bit depth that decodePCM refuses, if `bits` is one.
std::optional<support::Error> pcmBitDepthError(int bits);

}  // namespace corvane::audioengine
