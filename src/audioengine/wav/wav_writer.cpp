/*
 * Writes the 44-byte header of a stereo 16-bit PCM WAV file, and turns an export snapshot's tracks
 * into render tracks over their stored sample arrays before renderMixRangeWAV renders them.
 * WriteMixWAV checks the render size and renders every frame. WriteMixRangeWAV renders only the
 * given range, with no progress report and no hooks.
 */
#include "audioengine/wav/wav_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Status;

namespace {

// Stores the low `bytes` bytes of `value`, lowest first: 0x12345678 with 2 bytes gives 78 56.
void putLE(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Renders `range` of a snapshot's tracks, each read from its own array.
Status renderSnapshot(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                      FrameRange range, std::span<const ExportTrack> tracks,
                      const ExportProgress& progress, const RenderHooks& hooks,
                      const TempoSettings& tempo, const CountIn& countIn) {
  // A track with no samples counts as holding 0 frames, so it is refused whenever the mix has any
  // frames.
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const std::int64_t held = tracks[k].Samples ? tracks[k].Samples->frames() : 0;
    if (held < frames) {
      return support::fail("track " + std::to_string(k) + " holds " + std::to_string(held) +
                           " frames, fewer than the mix's " + std::to_string(frames));
    }
  }
  try {
    // The reserve is needed: each render track keeps a pointer to its source in `sources`, and a
    // reallocation while the list grows would leave the earlier pointers dangling.
    std::vector<StoredSource> sources;
    std::vector<RenderTrack> render;
    sources.reserve(tracks.size());
    render.reserve(tracks.size());
    for (const ExportTrack& track : tracks) {
      sources.emplace_back(track.Samples);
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

Status writeWAVHeader(int fd, std::int64_t sampleRate, std::int64_t frames) {
  std::uint8_t header[44];
  // Four bytes a frame, two channels of two bytes: 1000 frames give 4000 data bytes, and the RIFF
  // size field, which counts the file after its first 8 bytes, is 36 + 4000 = 4036.
  const auto dataBytes = static_cast<std::uint32_t>(4 * frames);
  std::memcpy(header, "RIFF", 4);
  putLE(header + 4, 36 + dataBytes, 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  putLE(header + 16, 16, 4);
  putLE(header + 20, 1, 2);  // PCM
  putLE(header + 22, 2, 2);  // channels
  putLE(header + 24, static_cast<std::uint32_t>(sampleRate), 4);
  // Bytes per second: 44100 frames a second give 176400.
  putLE(header + 28, static_cast<std::uint32_t>(4 * sampleRate), 4);
  putLE(header + 32, 4, 2);   // block align
  putLE(header + 34, 16, 2);  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putLE(header + 40, dataBytes, 4);
  if (auto written = support::writeFull(fd, header, sizeof header); !written) {
    return support::failWrap("write wav header", support::systemError(written.error()));
  }
  return {};
}

Status WriteMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                   std::span<const ExportTrack> tracks, const ExportProgress& progress,
                   const RenderHooks& hooks, TempoSettings tempo, CountIn countIn) {
  if (auto status = checkRenderSize(sampleRate, frames); !status) return status;
  return renderSnapshot(path, sampleRate, frames, FrameRange{0, frames}, tracks, progress, hooks,
                        tempo, countIn);
}

Status WriteMixRangeWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                        FrameRange range, std::span<const ExportTrack> tracks, TempoSettings tempo,
                        CountIn countIn) {
  return renderSnapshot(path, sampleRate, frames, range, tracks, {}, {}, tempo, countIn);
}

}  // namespace corvane::audioengine
