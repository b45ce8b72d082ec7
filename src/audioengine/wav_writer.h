// The export: renders a snapshot of the mix through the same track and master stages as
// playback and writes it as a stereo 16-bit PCM WAV file with a 44-byte header.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "audioengine/export_snapshot.h"
#include "support/error.h"

namespace corvane::audioengine {

// The longest mix whose sizes fit the header's 32-bit fields (36 + 4 x frames).
inline constexpr std::int64_t kMaxExportFrames = 1'073'741'814;
// Frames rendered and written per write call.
inline constexpr std::int64_t kExportBlockFrames = 2048;

// Told the number of frames written so far, after every few blocks.
using ExportProgress = std::function<void(std::int64_t framesWritten)>;

// Renders frames [0, frames) of `tracks` (each holding at least 2 x frames samples) into a
// new or truncated file at `path`, mode 0666 before the umask. The tracks' sections are
// copied, so a snapshot can be exported again. A failed write leaves the partial file.
support::Status WriteMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                            std::span<const ExportTrack> tracks,
                            const ExportProgress& progress = {});

// Writes the 44-byte header of a stereo 16-bit PCM file with one write call at the current
// position of `fd`.
support::Status writeWAVHeader(int fd, std::int64_t sampleRate, std::int64_t frames);

}  // namespace corvane::audioengine
