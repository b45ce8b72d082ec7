/*
 * Clamps a pan and turns it into per-channel gains that only ever lower the far channel.
 */
#include "audioengine/dsp/track_placement.h"

#include <algorithm>

namespace corvane::audioengine {

double clampPan(double pan) {
  return std::clamp(pan, -1.0, 1.0);
}

ChannelGains panGains(double gain, double pan) {
  const double p = clampPan(pan);
  // For example, pan 0.25 gives left gain x 0.75 and right gain x min(1, 1.25), which is gain
  // unchanged.
  return {gain * std::min(1.0, 1.0 - p), gain * std::min(1.0, 1.0 + p)};
}

}  // namespace corvane::audioengine
