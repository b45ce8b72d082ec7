// The track stage of the mixer: ns per item is ns per frame per track, with all six
// equaliser sections of every track active, as during playback (1024-frame blocks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/master_stage.h"
#include "audioengine/dsp/mixing.h"

namespace corvane::audioengine {
namespace {

constexpr std::size_t kFrames = 1024;
constexpr std::size_t kTracks = 8;
constexpr std::int64_t kSampleRate = 48000;

struct BenchTrack {
  std::vector<double> samples;
  Biquad low, mid, high, lowRight, midRight, highRight;
  double gain;
};

std::vector<BenchTrack> makeTracks() {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> noise(-0.25, 0.25);
  std::vector<BenchTrack> tracks(kTracks);
  for (std::size_t t = 0; t < kTracks; ++t) {
    BenchTrack& track = tracks[t];
    track.samples.resize(2 * kFrames);
    for (double& s : track.samples) s = noise(random);
    const double shift = static_cast<double>(t);
    for (Biquad* b : {&track.low, &track.lowRight}) b->SetLowShelf(kSampleRate, 90 + shift, 6, 0);
    for (Biquad* b : {&track.mid, &track.midRight})
      b->SetPeaking(kSampleRate, 1000 + shift, -4, 1.2);
    for (Biquad* b : {&track.high, &track.highRight})
      b->SetHighShelf(kSampleRate, 8000 + shift, 3, 0);
    track.gain = 0.8;
  }
  return tracks;
}

// The plain loop: each sample through Biquad::Process, left then right, as the ratio's
// baseline.
void mixTrackSamplesScalar(std::span<double> dst, std::span<const double> src, BenchTrack& t) {
  for (std::size_t i = 0; i < src.size(); i += 2) {
    const double yL = t.high.Process(t.mid.Process(t.low.Process(src[i])));
    dst[i] = dst[i] + yL * t.gain;
    const double yR = t.highRight.Process(t.midRight.Process(t.lowRight.Process(src[i + 1])));
    dst[i + 1] = dst[i + 1] + yR * t.gain;
  }
}

template <typename Mix>
void runBlocks(benchmark::State& state, Mix mix) {
  std::vector<BenchTrack> tracks = makeTracks();
  std::vector<double> mixBuffer(2 * kFrames);
  for (auto _ : state) {
    std::fill(mixBuffer.begin(), mixBuffer.end(), 0.0);
    for (BenchTrack& track : tracks) mix(mixBuffer, track);
    benchmark::DoNotOptimize(mixBuffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames * kTracks));
}

void BM_mixTrackSamples(benchmark::State& state) {
  runBlocks(state, [](std::span<double> dst, BenchTrack& t) {
    mixTrackSamples(dst, t.samples, t.low, t.mid, t.high, t.gain, t.lowRight, t.midRight,
                    t.highRight);
  });
}
BENCHMARK(BM_mixTrackSamples);

void BM_mixTrackSamplesScalarLoop(benchmark::State& state) {
  runBlocks(state,
            [](std::span<double> dst, BenchTrack& t) { mixTrackSamplesScalar(dst, t.samples, t); });
}
BENCHMARK(BM_mixTrackSamplesScalarLoop);

// Two tracks at a time into the one mix buffer, as a block of playback or export could:
// the same bits as BM_mixTrackSamples, and the number to compare with it.
void BM_mixTrackPairSamples(benchmark::State& state) {
  std::vector<BenchTrack> tracks = makeTracks();
  std::vector<double> mixBuffer(2 * kFrames);
  auto mixOf = [&mixBuffer](BenchTrack& t) {
    return TrackMix{mixBuffer,   t.samples,   ChannelGains{t.gain, t.gain},
                    &t.low,      &t.mid,      &t.high,
                    &t.lowRight, &t.midRight, &t.highRight};
  };
  for (auto _ : state) {
    std::fill(mixBuffer.begin(), mixBuffer.end(), 0.0);
    for (std::size_t k = 0; k + 1 < tracks.size(); k += 2) {
      mixTrackPairSamples(mixOf(tracks[k]), mixOf(tracks[k + 1]));
    }
    benchmark::DoNotOptimize(mixBuffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames * kTracks));
}
BENCHMARK(BM_mixTrackPairSamples);

// Each kernel that this processor can run, called directly (BM_mixTrackSamples uses the
// first of them).
const bool kernelBenchmarksRegistered = [] {
  for (const MixKernel& kernel : availableMixKernels()) {
    benchmark::RegisterBenchmark(
        (std::string("BM_mixKernel/") + kernel.name).c_str(), [kernel](benchmark::State& state) {
          runBlocks(state, [&kernel](std::span<double> dst, BenchTrack& t) {
            kernel.run(dst, t.samples, eqHeadroomGain, ChannelGains{t.gain, t.gain}, t.low, t.mid,
                       t.high, t.lowRight, t.midRight, t.highRight);
          });
        });
  }
  return true;
}();

// Stems fall silent (a vocal between verses). The filters' memory then decays into
// subnormal numbers, where IEEE arithmetic is far slower on this processor; this measures
// a block of silence after the memory has settled there.
bool memoryIsSubnormal(const BenchTrack& t) {
  for (const Biquad* b : {&t.low, &t.mid, &t.high, &t.lowRight, &t.midRight, &t.highRight}) {
    for (const double z : {b->z1, b->z2}) {
      if (std::fabs(z) >= std::numeric_limits<double>::min()) return false;
    }
  }
  return true;
}

void BM_mixTrackSamplesSilence(benchmark::State& state) {
  std::vector<BenchTrack> tracks = makeTracks();
  std::vector<double> mixBuffer(2 * kFrames);
  for (BenchTrack& t : tracks) {
    mixTrackSamples(mixBuffer, t.samples, t.low, t.mid, t.high, t.gain, t.lowRight, t.midRight,
                    t.highRight);
    std::fill(t.samples.begin(), t.samples.end(), 0.0);
    for (int block = 0; block < 4000 && !memoryIsSubnormal(t); ++block) {
      mixTrackSamples(mixBuffer, t.samples, t.low, t.mid, t.high, t.gain, t.lowRight, t.midRight,
                      t.highRight);
    }
  }
  for (auto _ : state) {
    std::fill(mixBuffer.begin(), mixBuffer.end(), 0.0);
    for (BenchTrack& t : tracks) {
      mixTrackSamples(mixBuffer, t.samples, t.low, t.mid, t.high, t.gain, t.lowRight, t.midRight,
                      t.highRight);
    }
    benchmark::DoNotOptimize(mixBuffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames * kTracks));
}
BENCHMARK(BM_mixTrackSamplesSilence);

// The master stage of one export batch (16384 frames) of an ordinary mix: values inside
// the soft knee's threshold, with now and then one beyond it.
void BM_encodePCM16(benchmark::State& state) {
  std::vector<double> mix(2 * 16384);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> value(-1.5, 1.5);
  for (double& x : mix) x = random() % 500 == 0 ? 2.5 : value(random);
  std::vector<std::uint8_t> out(2 * mix.size());
  for (auto _ : state) {
    encodePCM16(mix, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mix.size()));
}
BENCHMARK(BM_encodePCM16);

}  // namespace
}  // namespace corvane::audioengine
