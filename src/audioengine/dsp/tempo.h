// The speed and key a mix is played at: the speed as a factor of the song's own (0.5
// plays it at half speed, its pitch kept), the key as a shift in semitones (fractions are
// cents; the speed kept). At speed 1 and key 0 the mix is the song as recorded and no
// stretcher touches it.
#pragma once

#include <cstdint>

#include "support/error.h"

namespace corvane::audioengine {

inline constexpr double kMinSpeed = 0.25;
inline constexpr double kMaxSpeed = 2.0;
inline constexpr double kMaxKeyShift = 12.0;  // semitones either way

inline constexpr const char* kSpeedRangeMessage = "speed must be from 0.25 to 2";
inline constexpr const char* kKeyRangeMessage = "key must be from -12 to 12 semitones";

struct TempoSettings {
  double Speed = 1.0;
  double Key = 0.0;  // semitones
  // The song as recorded: the stretcher is left out of the path altogether.
  bool isOriginal() const { return Speed == 1.0 && Key == 0.0; }
  bool operator==(const TempoSettings&) const = default;
};

// Refuse a speed outside [kMinSpeed, kMaxSpeed] or a key outside
// [-kMaxKeyShift, kMaxKeyShift], and anything that is not a finite number.
support::Status checkSpeed(double speed);
support::Status checkKey(double semitones);
support::Status checkTempo(const TempoSettings& tempo);

// The frames that `frames` frames of the song last at `speed`: the length of every
// stretched stream, whole song or loop, in playback and export alike.
std::int64_t stretchedLength(std::int64_t frames, double speed);

}  // namespace corvane::audioengine
