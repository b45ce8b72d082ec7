#include "audioengine/dsp/tempo.h"

#include <cmath>

namespace corvane::audioengine {

// Written as "inside the range" so that NaN, which compares false, is refused too.
support::Status checkSpeed(double speed) {
  if (speed >= kMinSpeed && speed <= kMaxSpeed) return {};
  return support::fail(kSpeedRangeMessage);
}

support::Status checkKey(double semitones) {
  if (semitones >= -kMaxKeyShift && semitones <= kMaxKeyShift) return {};
  return support::fail(kKeyRangeMessage);
}

support::Status checkTempo(const TempoSettings& tempo) {
  if (auto speed = checkSpeed(tempo.Speed); !speed) return speed;
  return checkKey(tempo.Key);
}

std::int64_t stretchedLength(std::int64_t frames, double speed) {
  return std::llround(static_cast<double>(frames) / speed);
}

}  // namespace corvane::audioengine
