// The band commands, the clearing of filter memory, and the export snapshot: the
// per-track filter work that runs on the engine loop between commands.
#include "audioengine/engine.h"

namespace corvane::audioengine {

using support::Status;

const eqBand kLowShelfBand = {
    .kind = EQBand::Low,
    .left = &trackRuntime::LowShelf,
    .right = &trackRuntime::lowShelfRight,
    .params = &trackRuntime::lowShelfParams,
    .sent = &trackRuntime::lowShelfSent,
};
const eqBand kMidPeakBand = {
    .kind = EQBand::Mid,
    .left = &trackRuntime::MidPeak,
    .right = &trackRuntime::midPeakRight,
    .params = &trackRuntime::midPeakParams,
    .sent = &trackRuntime::midPeakSent,
};
const eqBand kHighShelfBand = {
    .kind = EQBand::High,
    .left = &trackRuntime::HighShelf,
    .right = &trackRuntime::highShelfRight,
    .params = &trackRuntime::highShelfParams,
    .sent = &trackRuntime::highShelfSent,
};

// A band whose clamped settings are the ones applied already changes nothing (the exact
// comparison: a NaN is never taken for a repeat). The shelves' clamps ignore `q`: their Q
// is fixed.
Status Engine::setBand(const eqBand& band, const eqBandCmdFields& command) {
  auto found = trackByID(command.trackID);
  if (!found) return std::unexpected(found.error());
  trackRuntime& track = **found;
  const EQBandParams asked{command.freq, command.gainDB, command.q};
  track.*band.sent = asked;
  const EQBandParams clamped = clampBand(band.kind, track.SampleRate, asked);
  atomicEQBandParams& holder = track.*band.params;
  if (clamped == holder.Load()) return {};
  holder.Store(clamped);
  designBandSections(band.kind, track.SampleRate, clamped, track.*band.left, track.*band.right);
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
    support::ReaderLock lock(stateMu);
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
        .Path = track->Path,
        .Settings = {.Gain = track->gain,
                     .Muted = track->muted,
                     .Solo = track->soloed,
                     .Pan = track->pan,
                     .Low = track->lowShelfSent,
                     .Mid = track->midPeakSent,
                     .High = track->highShelfSent},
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
