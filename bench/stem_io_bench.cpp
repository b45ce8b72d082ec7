// Kernels of stem loading and export: decoding a 24-bit stereo stem (with its overview)
// and rendering a mix to a file, in nanoseconds per frame (and per track for the render).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audioengine/session/session_loader.h"
#include "audioengine/wav/wav_writer.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

// Twenty seconds at 48 kHz, so 960000 frames.
constexpr std::int64_t kFrames = 48000 * 20;

void BM_LoadStem24BitStereo(benchmark::State& state) {
  testing::TempDir dir;
  testing::Bytes data;
  std::uint32_t x = 1;
  // Two samples per frame (stereo, interleaved). Each linear congruential step keeps the top 24
  // bits of x, written as 3 little-endian bytes.
  for (std::int64_t i = 0; i < 2 * kFrames; ++i) {
    x = x * 1664525u + 1013904223u;
    testing::putLE(data, x >> 8, 3);
  }
  testing::writeBytes(dir.file("stem.wav"),
                      testing::WavBuilder().fmt(1, 2, 48000, 24).data(data).bytes());
  for (auto _ : state) {
    // Each iteration decodes the whole file from disk again.
    auto session = LoadSession({dir.file("stem.wav")});
    benchmark::DoNotOptimize(session);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  // kIsRate divides the frame count by elapsed time, and kInvert turns that into time per frame.
  // For example, 960000 frames in 10 ms gives about 10.4 ns.
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadStem24BitStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteMixWAV(benchmark::State& state) {
  const int trackCount = static_cast<int>(state.range(0));
  std::vector<ExportTrack> tracks(trackCount);
  std::uint32_t x = 5;
  for (int t = 0; t < trackCount; ++t) {
    auto samples = std::make_shared<std::vector<double>>(2 * kFrames);
    for (double& s : *samples) {
      x = x * 1664525u + 1013904223u;
      // A signed 32-bit value times 2^-32 lies in [-0.5, 0.5).
      s = static_cast<std::int32_t>(x) * 0x1p-32;
    }
    ExportTrack& track = tracks[t];
    track.Samples = StemSamples::fromStereo(*samples);
    // Gains run 0.5, 0.6, … up to 1.2 for eight tracks.
    track.Settings.Gain = 0.5 + 0.1 * t;
    // Left and right filters get identical settings. Only this shelf varies per track, by 10 per
    // track index.
    for (Biquad* b : {&track.LowShelf, &track.lowShelfRight})
      b->SetLowShelf(48000, 100 + 10 * t, 4, 0);
    for (Biquad* b : {&track.MidPeak, &track.midPeakRight}) b->SetPeaking(48000, 1000, -3, 1.2);
    for (Biquad* b : {&track.HighShelf, &track.highShelfRight}) b->SetHighShelf(48000, 8000, 2, 0);
  }
  for (auto _ : state) {
    // Output is discarded, so no disk storage enters the timing.
    auto status = WriteMixWAV("/dev/null", 48000, kFrames, tracks);
    if (!status) state.SkipWithError(status.error().message().c_str());
  }
  // Also divided by track count, so 1 and 8 tracks compare directly.
  state.counters["ns_per_frame_per_track"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames * trackCount),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteMixWAV)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::audioengine
