// The offline render: the mix of a set of tracks, each from its own source, through the
// same track and master stages as playback, written to a stereo 16-bit PCM WAV file one
// block at a time. The window's export and corvane-mix's render both come through here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "audioengine/dsp/click_track.h"
#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/tempo.h"
#include "audioengine/session/track_settings.h"
#include "audioengine/session/track_source.h"
#include "support/error.h"

namespace corvane::audioengine {

// The longest mix whose sizes fit the header's 32-bit fields (36 + 4 x frames).
inline constexpr std::int64_t kMaxExportFrames = 1'073'741'814;

// Told the number of frames written so far, after every few blocks.
using ExportProgress = std::function<void(std::int64_t framesWritten)>;

// One track of a render: its source, its settings and its six sections (copied by the
// render, so the same tracks can be rendered again).
struct RenderTrack {
  TrackSource* Source = nullptr;  // not owned; read by one render thread
  double Gain = 1.0;
  bool Muted = false;
  Biquad LowShelf, MidPeak, HighShelf;
  Biquad lowShelfRight, midPeakRight, highShelfRight;
  bool Solo = false;  // while any track of the render is soloed, only soloed ones are heard
  double Pan = 0;     // -1 (left) to 1 (right); see panGains
};

// A render's track for `source` with `settings` applied as the engine applies them: the
// gain, the mute, the solo, the pan clamped, and each band that is set designed for both
// channels at `sampleRate`, as the engine's band commands design it; a band never set stays
// flat. A render of these tracks writes what the export of a session with the same
// settings writes.
RenderTrack renderTrackOf(TrackSource* source, const TrackSettings& settings,
                          std::int64_t sampleRate);

// The places inside a render where a test can make it fail, by throwing from the hook.
enum class RenderStep {
  Allocate,     // before the render's buffers are taken (no file yet)
  StartHelper,  // starting the second render thread
  HelperBatch,  // on the second thread, before each batch it filters
  Batch,        // on the calling thread, before each batch
};
struct RenderHooks {
  std::function<void(RenderStep)> at;
};

// The refusal of a mix that no 16-bit stereo WAV file can hold: a sample rate below 1 or
// with a byte rate past 32 bits, fewer than 1 frame, or more than kMaxExportFrames.
support::Status checkRenderSize(std::int64_t sampleRate, std::int64_t frames);

// Frames [First, First + Count) of a mix: the part of it that a render writes.
struct FrameRange {
  std::int64_t First = 0;
  std::int64_t Count = 0;
};

// Renders frames [0, frames) of `tracks` into a new or truncated file at `path`, mode 0666
// before the umask. Every failure (a refused setting, a source's error, a failed write,
// an exception anywhere in the render, on either thread) comes back as an error with the
// file closed and the second thread joined; a failed render leaves the partial file.
// At a speed or key other than 1 and 0 the mix goes through a stretcher, fed as playback
// feeds it from frame 0, and the file holds renderedLength(frames, tempo, sampleRate) frames:
// the frames divided by the speed, and the stretcher's tail. A `countIn` of any beats comes
// first in the file, its clicks through the master stage as the mix's frames are.
support::Status renderMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                             std::span<const RenderTrack> tracks,
                             const ExportProgress& progress = {}, const RenderHooks& hooks = {},
                             TempoSettings tempo = {}, CountIn countIn = {});

// The same for `range` of the mix only, which must lie within [0, frames): the mix is
// still rendered from frame 0, so every equaliser sounds at the range's first frame as it
// does when the song plays through it, and the file holds exactly those frames of the
// whole render. At a speed or key other than 1 and 0 the range's frames go through a
// stretcher that starts at its first frame and is flushed at its end. Progress counts
// the frames written, a count-in's among them.
support::Status renderMixRangeWAV(const std::string& path, std::int64_t sampleRate,
                                  std::int64_t frames, FrameRange range,
                                  std::span<const RenderTrack> tracks,
                                  const ExportProgress& progress = {},
                                  const RenderHooks& hooks = {}, TempoSettings tempo = {},
                                  CountIn countIn = {});

// The frames that a render of `frames` frames of the mix writes at `tempo`.
std::int64_t renderedLength(std::int64_t frames, const TempoSettings& tempo,
                            std::int64_t sampleRate);

}  // namespace corvane::audioengine
