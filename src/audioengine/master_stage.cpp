#include "audioengine/master_stage.h"

#include <cmath>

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

}  // namespace

void encodePCM16(std::span<const double> mix, std::uint8_t* out) {
  for (const double value : mix) {
    const auto sample = static_cast<std::uint16_t>(fastFloatToPCM16(value));
    *out++ = static_cast<std::uint8_t>(sample);
    *out++ = static_cast<std::uint8_t>(sample >> 8);
  }
}

}  // namespace corvane::audioengine
