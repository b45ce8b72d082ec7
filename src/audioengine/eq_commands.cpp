// The band commands, the clearing of filter memory, and the export snapshot: the
// per-track filter work that runs on the engine loop between commands.
#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::Status;

const eqBand kLowShelfBand = {
    .clamp = [](std::int64_t rate, double freq, double gainDB,
                double) { return clampLowShelfParams(rate, freq, gainDB); },
    .design = &Biquad::SetLowShelf,
    .left = &trackRuntime::LowShelf,
    .right = &trackRuntime::lowShelfRight,
    .params = &trackRuntime::lowShelfParams,
    .sent = &trackRuntime::lowShelfSent,
};
const eqBand kMidPeakBand = {
    .clamp = &clampMidPeakParams,
    .design = &Biquad::SetPeaking,
    .left = &trackRuntime::MidPeak,
    .right = &trackRuntime::midPeakRight,
    .params = &trackRuntime::midPeakParams,
    .sent = &trackRuntime::midPeakSent,
};
const eqBand kHighShelfBand = {
    .clamp = [](std::int64_t rate, double freq, double gainDB,
                double) { return clampHighShelfParams(rate, freq, gainDB); },
    .design = &Biquad::SetHighShelf,
    .left = &trackRuntime::HighShelf,
    .right = &trackRuntime::highShelfRight,
    .params = &trackRuntime::highShelfParams,
    .sent = &trackRuntime::highShelfSent,
};

namespace {

// The exact comparison that decides whether a band command changes anything; a NaN
// compares unequal, so it is never taken for a repeat.
bool sameBand(const EQBandParams& a, const EQBandParams& b) {
  return a.Freq == b.Freq && a.GainDB == b.GainDB && a.Q == b.Q;
}

}  // namespace

// The shelves' clamps ignore `q`: their Q is fixed.
Status Engine::setBand(const eqBand& band, const eqBandCmdFields& command) {
  auto found = trackByID(command.trackID);
  if (!found) return std::unexpected(found.error());
  trackRuntime& track = **found;
  track.*band.sent = EQBandParams{command.freq, command.gainDB, command.q};
  const EQBandParams clamped =
      band.clamp(track.SampleRate, command.freq, command.gainDB, command.q);
  atomicEQBandParams& holder = track.*band.params;
  if (sameBand(clamped, holder.Load())) return {};
  holder.Store(clamped);
  for (Biquad trackRuntime::*section : {band.left, band.right}) {
    ((track.*section).*band.design)(track.SampleRate, clamped.Freq, clamped.GainDB, clamped.Q);
  }
  updateTrackState(command.trackID);
  return {};
}

void Engine::resetEQState() {
  for (auto& track : tracks) {
    for (const eqBand* band : {&kLowShelfBand, &kMidPeakBand, &kHighShelfBand}) {
      ((*track).*band->left).Reset();
      ((*track).*band->right).Reset();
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
  snapshot.Loop = loopRange;
  snapshot.Tempo = tempo;
  snapshot.Practice = practice;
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
        .Solo = track->soloed,
        .Pan = track->pan,
        .Path = track->Path,
        .LowShelfSent = track->lowShelfSent,
        .MidPeakSent = track->midPeakSent,
        .HighShelfSent = track->highShelfSent,
    });
  }
  return snapshot;
}

}  // namespace corvane::audioengine
