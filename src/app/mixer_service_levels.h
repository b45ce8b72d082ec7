// The levels pushed to the page while playing. The page's meters draw and announce each
// peak in steps of half a decibel from -60 dBFS (below that: silence); the push reads the
// engine's levels twenty times a second, keeps the highest peak of each meter over a
// tenth of a second, and sends a reading only when one of those steps, the clip light, a
// solo or a pan differs from the reading sent before.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audioengine/dsp/levels.h"

namespace corvane::app {

// The event that carries the readings, in the form GetLevels answers.
inline constexpr const char* kLevelsEvent = "levels";

// The meters' lowest step: -60 dBFS, drawn and told as silence.
inline constexpr int kSilentStep = -120;

// A peak in full-scale units (1 is 0 dBFS) as the meters' step: its level in half
// decibels, rounded to the nearest with halves going up, from kSilentStep (anything at or
// below -60 dBFS, and no signal at all) up to 0 (full scale and above).
int meterStep(double peak);

// The peak in full-scale units whose level is `step` half decibels (0 for kSilentStep):
// a reading read back by the page's meters lands on that very step.
double stepPeak(int step);

// Gathers the readings of one period and tells whether the meters would show anything new.
class LevelPush {
 public:
  // The number of readings gathered into one period (twenty a second gives ten periods).
  static constexpr int kReadingsPerPeriod = 2;

  // Takes a reading: each peak is the highest of the period's readings; solo, pan and the
  // clip light are the latest.
  void take(const audioengine::LevelReport& reading);
  // Whether the period is complete.
  bool periodDone() const { return taken_ >= kReadingsPerPeriod; }
  // Ends the period: the reading to send, with its peaks on the meters' steps, when it
  // shows anything the reading sent before did not; none otherwise.
  std::optional<audioengine::LevelReport> endPeriod();
  // Forgets what was sent and gathered (playing stopped: the page's meters rest, and the
  // next play's first reading is sent whatever it holds).
  void reset();

 private:
  audioengine::LevelReport gathered_;
  int taken_ = 0;
  // The last reading sent, its peaks on the meters' steps.
  std::optional<audioengine::LevelReport> sent_;
};

}  // namespace corvane::app
