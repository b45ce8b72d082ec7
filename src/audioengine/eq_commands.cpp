// The three band commands, the clearing of filter memory, and the export snapshot: the
// per-track filter work that runs on the engine loop between commands.
#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::Status;

namespace {

// The exact comparison that decides whether a band command changes anything; a NaN
// compares unequal, so it is never taken for a repeat.
bool sameBand(const EQBandParams& a, const EQBandParams& b) {
  return a.Freq == b.Freq && a.GainDB == b.GainDB && a.Q == b.Q;
}

}  // namespace

Status Engine::setLowShelf(std::int64_t trackID, double freq, double gainDB, double) {
  auto found = trackByID(trackID);
  if (!found) return std::unexpected(found.error());
  trackRuntime& track = **found;
  const EQBandParams band = clampLowShelfParams(track.SampleRate, freq, gainDB);
  if (sameBand(band, track.lowShelfParams.Load())) return {};
  track.lowShelfParams.Store(band);
  track.LowShelf.SetLowShelf(track.SampleRate, band.Freq, band.GainDB, band.Q);
  track.lowShelfRight.SetLowShelf(track.SampleRate, band.Freq, band.GainDB, band.Q);
  updateTrackState(trackID);
  return {};
}

Status Engine::setMidPeak(std::int64_t trackID, double freq, double gainDB, double q) {
  auto found = trackByID(trackID);
  if (!found) return std::unexpected(found.error());
  trackRuntime& track = **found;
  const EQBandParams band = clampMidPeakParams(track.SampleRate, freq, gainDB, q);
  if (sameBand(band, track.midPeakParams.Load())) return {};
  track.midPeakParams.Store(band);
  track.MidPeak.SetPeaking(track.SampleRate, band.Freq, band.GainDB, band.Q);
  track.midPeakRight.SetPeaking(track.SampleRate, band.Freq, band.GainDB, band.Q);
  updateTrackState(trackID);
  return {};
}

Status Engine::setHighShelf(std::int64_t trackID, double freq, double gainDB, double) {
  auto found = trackByID(trackID);
  if (!found) return std::unexpected(found.error());
  trackRuntime& track = **found;
  const EQBandParams band = clampHighShelfParams(track.SampleRate, freq, gainDB);
  if (sameBand(band, track.highShelfParams.Load())) return {};
  track.highShelfParams.Store(band);
  track.HighShelf.SetHighShelf(track.SampleRate, band.Freq, band.GainDB, band.Q);
  track.highShelfRight.SetHighShelf(track.SampleRate, band.Freq, band.GainDB, band.Q);
  updateTrackState(trackID);
  return {};
}

void Engine::resetEQState() {
  for (auto& track : tracks) {
    for (Biquad* section : {&track->LowShelf, &track->MidPeak, &track->HighShelf,
                            &track->lowShelfRight, &track->midPeakRight, &track->highShelfRight}) {
      section->Reset();
    }
  }
}

audioengine::ExportSnapshot Engine::exportSnapshot() const {
  audioengine::ExportSnapshot snapshot;
  {
    std::shared_lock lock(stateMu);
    snapshot.SampleRate = state.SampleRate;
  }
  snapshot.Frames = sessionFrames();
  snapshot.Tracks.reserve(tracks.size());
  for (const auto& track : tracks) {
    snapshot.Tracks.push_back(ExportTrack{
        .Samples = track->Samples,
        .Gain = track->gain,
        .Muted = track->muted,
        .LowShelf = track->LowShelf.ResetStateCopy(),
        .MidPeak = track->MidPeak.ResetStateCopy(),
        .HighShelf = track->HighShelf.ResetStateCopy(),
        .lowShelfRight = track->lowShelfRight.ResetStateCopy(),
        .midPeakRight = track->midPeakRight.ResetStateCopy(),
        .highShelfRight = track->highShelfRight.ResetStateCopy(),
    });
  }
  return snapshot;
}

}  // namespace corvane::audioengine
