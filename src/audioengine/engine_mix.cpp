/*
 * Replays stored settings into an engine through its ordinary setter calls, one track at a time,
 * returning the first refused call's status. applyTrackSettings and applyMix share applyOne for
 * the per-track controls. applyMix then sends the mix's loop, tempo and practice settings.
 * mixDocumentOf goes the other way, copying a snapshot's rate, length, loop, tempo, practice
 * settings and each stem's path and settings into a MixDocument.
 */
#include "audioengine/engine_mix.h"

#include <vector>

namespace corvane::audioengine {

using support::Status;

namespace {

Status applyOne(Engine& engine, std::int64_t id, const TrackSettings& track) {
  using Send = Status (Engine::*)(std::int64_t, double, double, double);
  // Indexed by the casted EQBand value, so this order has to follow the numbering of EQBand's
  // values.
  constexpr Send bandCommands[] = {&Engine::SetLowShelf, &Engine::SetMidPeak,
                                   &Engine::SetHighShelf};
  if (auto status = engine.SetGain(id, track.Gain); !status) return status;
  if (auto status = engine.SetMute(id, track.Muted); !status) return status;
  if (auto status = engine.SetSolo(id, track.Solo); !status) return status;
  if (auto status = engine.SetPan(id, track.Pan); !status) return status;
  for (const EQBand band : kEQBands) {
    // A band left unset is skipped, and the engine keeps whatever it had for that band.
    if (const auto& asked = track.band(band)) {
      const Send send = bandCommands[static_cast<std::size_t>(band)];
      if (auto status = (engine.*send)(id, asked->Freq, asked->GainDB, asked->Q); !status) {
        return status;
      }
    }
  }
  return {};
}

}  // namespace

Status applyTrackSettings(Engine& engine, std::span<const TrackSettings> settings) {
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // The span index becomes the track ID, so entry 0 addresses track 0.
    if (auto status = applyOne(engine, static_cast<std::int64_t>(i), settings[i]); !status) {
      return status;
    }
  }
  return {};
}

Status applyMix(Engine& engine, const MixDocument& mix) {
  for (std::size_t i = 0; i < mix.Tracks.size(); ++i) {
    if (auto status = applyOne(engine, static_cast<std::int64_t>(i), mix.Tracks[i].Settings);
        !status) {
      return status;
    }
  }
  // An unset loop is not sent at all, leaving the engine's loop as it is; the range goes before
  // the looping switch.
  if (mix.Loop.isSet()) {
    if (auto status = engine.SetLoop(mix.Loop.Start, mix.Loop.End); !status) return status;
    if (auto status = engine.SetLooping(mix.Loop.Looping); !status) return status;
  }
  if (auto status = engine.SetTempo(mix.Tempo); !status) return status;
  // Practice settings go last and their status is the result.
  return engine.SetPractice(mix.Practice);
}

MixDocument mixDocumentOf(const ExportSnapshot& snapshot) {
  MixDocument mix;
  mix.SampleRate = snapshot.SampleRate;
  mix.Frames = snapshot.Frames;
  mix.Loop = snapshot.Loop;
  mix.Tempo = snapshot.Tempo;
  mix.Practice = snapshot.Practice;
  for (const ExportTrack& track : snapshot.Tracks) {
    mix.Tracks.push_back(MixTrack{.Path = track.Path, .Settings = track.Settings});
  }
  return mix;
}

}  // namespace corvane::audioengine
