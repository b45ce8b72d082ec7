/*
 * Turns an export snapshot's tracks into the renderer's inputs and hands them to
 * renderMixRangeWAV. Both public entry points go through renderSnapshot. The whole-mix export
 * first checks the render size and renders [0, frames) with the caller's progress and hooks. The
 * range export passes only its range. renderSnapshot refuses any track shorter than the mix before
 * allocating anything. It then builds one StoredSource per track, plus a RenderTrack that points
 * at that source and copies the gain, mute, solo, pan and six filter sections.
 */
#include "audioengine/mix_export.h"

#include <cerrno>
#include <new>
#include <vector>

#include "support/system_error.h"

namespace corvane::audioengine {

using support::Status;

namespace {

// Renders `range` of a snapshot's tracks, each read from its own array.
Status renderSnapshot(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                      FrameRange range, std::span<const ExportTrack> tracks,
                      const ExportProgress& progress, const RenderHooks& hooks,
                      const TempoSettings& tempo, const CountIn& countIn) {
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    // A track with no array counts as holding zero frames, so it fails this check for any positive
    // frame count.
    const std::int64_t held = tracks[k].Samples ? tracks[k].Samples->frames() : 0;
    if (held < frames) {
      return support::fail("track " + std::to_string(k) + " holds " + std::to_string(held) +
                           " frames, fewer than the mix's " + std::to_string(frames));
    }
  }
  try {
    std::vector<StoredSource> sources;
    std::vector<RenderTrack> render;
    // Reserving first keeps sources from reallocating, so the &sources.back() pointers stored in
    // render stay valid.
    sources.reserve(tracks.size());
    render.reserve(tracks.size());
    for (const ExportTrack& track : tracks) {
      sources.emplace_back(track.Samples);
      // The sections are copied into each RenderTrack, leaving the snapshot's own untouched for a
      // later export.
      render.push_back(RenderTrack{&sources.back(), track.Settings.Gain, track.Settings.Muted,
                                   track.LowShelf, track.MidPeak, track.HighShelf,
                                   track.lowShelfRight, track.midPeakRight, track.highShelfRight,
                                   track.Settings.Solo, track.Settings.Pan});
    }
    return renderMixRangeWAV(path, sampleRate, frames, range, render, progress, hooks, tempo,
                             countIn);
  } catch (const std::bad_alloc&) {
    // The two small lists above; the render returns its own errors.
    return support::failWrap("render mix", support::systemError(ENOMEM));
  }
}

}  // namespace

Status WriteMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                   std::span<const ExportTrack> tracks, const ExportProgress& progress,
                   const RenderHooks& hooks, TempoSettings tempo, CountIn countIn) {
  if (auto status = checkRenderSize(sampleRate, frames); !status) return status;
  // The whole export is the range [0, frames), rendered with the caller's progress and hooks.
  return renderSnapshot(path, sampleRate, frames, FrameRange{0, frames}, tracks, progress, hooks,
                        tempo, countIn);
}

Status WriteMixRangeWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                        FrameRange range, std::span<const ExportTrack> tracks,
                        TempoSettings tempo, CountIn countIn) {
  return renderSnapshot(path, sampleRate, frames, range, tracks, {}, {}, tempo, countIn);
}

}  // namespace corvane::audioengine
