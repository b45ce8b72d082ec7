// The export: renders a snapshot of the mix through the same track and master stages as
// playback and writes it as a stereo 16-bit PCM WAV file with a 44-byte header.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audioengine/export_snapshot.h"
#include "audioengine/mix_renderer.h"
#include "support/error.h"

namespace corvane::audioengine {

// Renders frames [0, frames) of `tracks` (each holding at least `frames` frames) into a
// new or truncated file at `path`, mode 0666 before the umask. The tracks' sections are
// copied, so a snapshot can be exported again. A failed write leaves the partial file.
// At a speed or key other than 1 and 0 the mix is stretched as renderMixWAV says; a
// count-in comes first (exportedCountIn gives an export's).
support::Status WriteMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                            std::span<const ExportTrack> tracks,
                            const ExportProgress& progress = {}, const RenderHooks& hooks = {},
                            TempoSettings tempo = {}, CountIn countIn = {});

// The same for `range` of the mix only (mix_renderer.h): at speed 1 and key 0 the file
// equals those frames of the whole export, byte for byte; otherwise the range's frames are
// stretched on their own, from a stretcher started at the range's first frame.
support::Status WriteMixRangeWAV(const std::string& path, std::int64_t sampleRate,
                                 std::int64_t frames, FrameRange range,
                                 std::span<const ExportTrack> tracks, TempoSettings tempo = {},
                                 CountIn countIn = {});

}  // namespace corvane::audioengine
