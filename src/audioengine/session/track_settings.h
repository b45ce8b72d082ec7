// A track's settings as its controls last set them: the one record that a mix file, the
// settings file of corvane-mix and an export snapshot each hold per track, and that is
// applied to an engine or a render as the window's controls would apply it.
#pragma once

#include <optional>

#include "audioengine/dsp/equaliser.h"

namespace corvane::audioengine {

struct TrackSettings {
  double Gain = 1.0;
  bool Muted = false;
  bool Solo = false;
  double Pan = 0;  // -1 (left) to 1 (right)
  // Each band as last asked for, before its clamp; none while never set (the track then
  // has no filter there).
  std::optional<EQBandParams> Low{}, Mid{}, High{};

  std::optional<EQBandParams>& band(EQBand which) {
    return which == EQBand::Low ? Low : which == EQBand::Mid ? Mid : High;
  }
  const std::optional<EQBandParams>& band(EQBand which) const {
    return which == EQBand::Low ? Low : which == EQBand::Mid ? Mid : High;
  }
  bool operator==(const TrackSettings&) const = default;
};

}  // namespace corvane::audioengine
