// The JSON form of MixerState that the page receives: the keys in their fixed order,
// integers as JSON integers, reals in the shortest form that reads back to the same
// double, and "tracks" always an array.
//
// A waveform value that is not finite (a float stem holding an infinite or NaN sample)
// has no JSON number; it is written as 1, a full-scale peak, since the overview is a
// peak display and such a stem is at least that loud there.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audioengine/dsp/tempo.h"
#include "audioengine/session/sections.h"
#include "audioengine/state_model.h"

namespace corvane::audioengine {

// Writes states for a caller that writes them many times a second (the page polls the
// state twenty times a second while playing). Nearly all of a state's text is its
// waveforms, and writing their reals is the whole cost; a waveform array is shared by
// every state of its session and never changes, so its text is kept with it and written
// once. Safe to use from several threads at once.
class MixerStateWriter {
 public:
  std::string write(const MixerState& state);

 private:
  using Waveform = std::shared_ptr<const std::vector<double>>;
  std::mutex mutex_;
  // The texts of the waveforms of the state written last. Holding the arrays keeps their
  // addresses from being reused by other arrays while their texts are kept.
  std::vector<std::pair<Waveform, std::string>> waveforms_;
};

// One state's text, written whole (the same text as MixerStateWriter's).
std::string mixerStateJSONText(const MixerState& state);

// The speed and key as the page receives them, beside the state: {"speed":0.75,"key":-2}.
std::string tempoJSONText(const TempoSettings& tempo);

// The sections as the page receives them, in start order:
// {"sections":[{"name":"Verse 1","start":48000}]}.
std::string sectionsJSONText(const std::vector<Section>& sections);

}  // namespace corvane::audioengine
