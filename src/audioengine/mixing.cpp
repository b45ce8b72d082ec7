#include "audioengine/mixing.h"

#include <cmath>

#include "support/log.h"

namespace corvane::audioengine {

void mixTrackSamples(std::span<double> dst, std::span<const double> src, Biquad& lowLeft,
                     Biquad& midLeft, Biquad& highLeft, double gain, Biquad& lowRight,
                     Biquad& midRight, Biquad& highRight) {
  const bool allBypass = lowLeft.IsBypass() && midLeft.IsBypass() && highLeft.IsBypass() &&
                         lowRight.IsBypass() && midRight.IsBypass() && highRight.IsBypass();
  const double factor = allBypass ? 1.0 : eqHeadroomGain;
  bool unstable = false;
  for (std::size_t i = 0; i + 1 < src.size(); i += 2) {
    const double yL = highLeft.Process(midLeft.Process(lowLeft.Process(src[i] * factor)));
    unstable |= yL > instabilityLimit || yL < -instabilityLimit;
    dst[i] = dst[i] + yL * gain;
    const double yR = highRight.Process(midRight.Process(lowRight.Process(src[i + 1] * factor)));
    unstable |= yR > instabilityLimit || yR < -instabilityLimit;
    dst[i + 1] = dst[i + 1] + yR * gain;
  }
  if (unstable) support::logLine("audioengine: EQ instability detected (sample exceeded +/-4.0)");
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
