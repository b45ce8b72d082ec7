#include "audioengine/session_loader.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <utility>

#include "audioengine/wav_reader.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Result;

Result<SessionData> LoadSession(const std::vector<std::string>& paths) {
  if (paths.empty()) return support::fail("no stems selected");
  try {
    SessionData session;
    session.Tracks.reserve(paths.size());
    // One reader for the whole selection: its raw buffer grows to the largest file and is
    // reused, and each file is compared with the first before the next one is opened.
    StemReader reader;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto stem = reader.read(paths[i], static_cast<std::int64_t>(i));
      if (!stem) return support::fail(std::move(stem.error()));
      if (i == 0) {
        session.SampleRate = stem->SampleRate;
        session.Frames = stem->Frames;
      }
      if (stem->SampleRate != session.SampleRate) {
        return support::fail(stem->Name + " has sample rate " + std::to_string(stem->SampleRate) +
                             ", expected " + std::to_string(session.SampleRate));
      }
      if (stem->Frames != session.Frames) {
        return support::fail(stem->Name + " has " + std::to_string(stem->Frames) +
                             " frames, expected " + std::to_string(session.Frames));
      }
      session.Tracks.push_back(std::move(*stem));
    }
    return session;
  } catch (const std::bad_alloc&) {
    return support::failWrap("load stems", support::systemError(ENOMEM));
  }
}

WaveformSlice waveformSlice(std::int64_t point, std::int64_t frames, std::int64_t points) {
  // The products may exceed 64 bits for absurd point counts; the quotients never do.
  using Wide = __int128;
  std::int64_t start = static_cast<std::int64_t>(Wide(point) * frames / points);
  std::int64_t end = static_cast<std::int64_t>(Wide(point + 1) * frames / points);
  if (end <= start) end = start + 1;
  if (end > frames) end = frames;
  return {start, end};
}

double waveformPeak(std::span<const double> samples, WaveformSlice slice) {
  // Strict comparisons: a NaN never becomes the peak, an infinity does. Every candidate
  // is an absolute value, so the largest one is the same whatever order the frames are
  // looked at in; that lets the frames be taken several at a time.
  double peak = 0;
  auto take = [&peak](double value) {
    const double magnitude = std::fabs(value);
    if (magnitude > peak) peak = magnitude;
  };
  std::int64_t j = slice.start;
#if defined(__SSE2__)
  // Left and right side by side, four frames per step. _mm_max_pd(a, b) is
  // "a > b ? a : b" per lane, which keeps b when a is NaN, as the comparison above does.
  const __m128d signBit = _mm_set1_pd(-0.0);
  __m128d peaks[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  const double* frame = samples.data() + 2 * j;
  for (; j + 4 <= slice.end; j += 4, frame += 8) {
    for (int k = 0; k < 4; ++k) {
      const __m128d magnitude = _mm_andnot_pd(signBit, _mm_loadu_pd(frame + 2 * k));
      peaks[k] = _mm_max_pd(magnitude, peaks[k]);
    }
  }
  alignas(16) double lanes[8];
  for (int k = 0; k < 4; ++k) _mm_store_pd(lanes + 2 * k, peaks[k]);
  for (const double lane : lanes) take(lane);
#endif
  for (; j < slice.end; ++j) {
    take(samples[2 * j]);
    take(samples[2 * j + 1]);
  }
  return peak;
}

std::vector<double> buildWaveform(std::span<const double> samples, std::int64_t points) {
  if (points <= 0) return {};
  std::vector<double> waveform(static_cast<std::size_t>(points), 0.0);
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  if (frames == 0) return waveform;
  for (std::int64_t i = 0; i < points; ++i) {
    waveform[static_cast<std::size_t>(i)] = waveformPeak(samples, waveformSlice(i, frames, points));
  }
  return waveform;
}

}  // namespace corvane::audioengine
