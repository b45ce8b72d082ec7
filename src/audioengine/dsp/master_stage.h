// The master stage of the signal path, shared by playback and export: the fixed -6 dB
// master gain, the soft knee and hard limit, and the conversion to 16-bit samples.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::audioengine {

inline constexpr double masterGain = 0.5011872336272722;  // -6 dB

// Master gain and limiter: the result lies in [-1, 1]; NaN passes through.
double clampSample(double x);

// clampSample, then scaled to 16 bits and rounded half away from zero; NaN gives 0.
std::int16_t floatToPCM16(double x);

// floatToPCM16 of every value of a mix buffer, stored as little-endian 16-bit samples in
// order (2 bytes per value); shared by playback and export.
void encodePCM16(std::span<const double> mix, std::uint8_t* out);

}  // namespace corvane::audioengine
