// mixTrackPairSamples against two mixTrackSamples calls, one after the other: the same
// bits in the mix and in the filter memory, and the same log lines, whether the pair is
// filtered side by side or falls back to the two calls.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audioengine/dsp/equaliser.h"
#include "audioengine/dsp/mixing.h"
#include "support/log.h"

namespace corvane::audioengine {
namespace {

bool sameValue(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

struct CapturedLog {
  std::vector<std::string> lines;
  CapturedLog() {
    support::setLogCapture([this](const std::string& line) { lines.push_back(line); });
  }
  ~CapturedLog() { support::setLogCapture({}); }
};

struct Track {
  Biquad sections[6];  // low, mid, high left; low, mid, high right
  std::vector<double> src;
  ChannelGains gain{1, 1};

  TrackMix mix(std::span<double> dst) {
    return TrackMix{dst,          src,          gain,         &sections[0], &sections[1],
                    &sections[2], &sections[3], &sections[4], &sections[5]};
  }
  void mixAlone(std::span<double> dst) {
    mixTrackSamples(dst, src, sections[0], sections[1], sections[2], gain, sections[3], sections[4],
                    sections[5]);
  }
};

// Every band designed (or, now and then, flat or running off to infinity), memory left
// from earlier blocks, samples with the odd huge or subnormal value.
Track randomTrack(std::mt19937_64& random, std::size_t frames) {
  std::uniform_real_distribution<double> freq(20, 20000), gain(-18, 18), q(0.1, 8), memory(-1, 1),
      value(-1.5, 1.5);
  Track t;
  for (int side = 0; side < 2; ++side) {
    Biquad* s = t.sections + 3 * side;
    s[0].SetLowShelf(48000, freq(random), gain(random), q(random));
    s[1].SetPeaking(48000, freq(random), gain(random), q(random));
    s[2].SetHighShelf(48000, freq(random), gain(random), q(random));
    if (random() % 8 == 0) s[1].setNormalized(1, -1.2, 0.4, 1, -2.05, 1.06);
    if (random() % 8 == 0) s[random() % 3] = Biquad{};
    for (int b = 0; b < 3; ++b) {
      s[b].z1 = memory(random);
      s[b].z2 = memory(random);
    }
  }
  t.src.resize(2 * frames);
  for (double& x : t.src)
    x = random() % 300 == 0 ? 1e6 : random() % 300 == 0 ? 1e-310 : value(random);
  // Now and then panned: a gain of its own for each channel.
  std::uniform_real_distribution<double> gainOf(-2, 2);
  const double left = gainOf(random);
  t.gain = {left, random() % 2 ? gainOf(random) : left};
  return t;
}

void expectSame(const std::vector<double>& got, const std::vector<double>& want,
                const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(sameValue(got[i], want[i]))
        << where << " index " << i << ": " << got[i] << " vs " << want[i];
  }
}

void expectSameMemory(const Track& got, const Track& want, const std::string& where) {
  for (int b = 0; b < 6; ++b) {
    EXPECT_TRUE(sameValue(got.sections[b].z1, want.sections[b].z1)) << where << " section " << b;
    EXPECT_TRUE(sameValue(got.sections[b].z2, want.sections[b].z2)) << where << " section " << b;
  }
}

TEST(MixTrackPairSamples, SameAsTwoCallsOneAfterTheOther) {
  std::mt19937_64 random(20261216);
  const std::size_t lengths[] = {0, 1, 2, 3, 7, 1024, 2048, 4099};
  for (int round = 0; round < 30; ++round) {
    for (const std::size_t frames : lengths) {
      for (const bool sharedDestination : {false, true}) {
        const std::string where = "round " + std::to_string(round) + " frames " +
                                  std::to_string(frames) +
                                  (sharedDestination ? " one destination" : " two destinations");
        Track a = randomTrack(random, frames), b = randomTrack(random, frames);
        std::vector<double> dstA(2 * frames), dstB(2 * frames);
        for (double& x : dstA) x = std::uniform_real_distribution<double>(-1, 1)(random);
        for (double& x : dstB) x = std::uniform_real_distribution<double>(-1, 1)(random);
        std::vector<double>& bDst = sharedDestination ? dstA : dstB;

        Track wantA = a, wantB = b;
        std::vector<double> wantDstA = dstA, wantDstB = dstB;
        std::vector<double>& wantBDst = sharedDestination ? wantDstA : wantDstB;
        CapturedLog wantLog;
        wantA.mixAlone(wantDstA);
        wantB.mixAlone(wantBDst);
        const std::size_t wantLines = wantLog.lines.size();

        CapturedLog log;
        mixTrackPairSamples(a.mix(dstA), b.mix(bDst));
        EXPECT_EQ(log.lines.size(), wantLines) << where;
        expectSame(dstA, wantDstA, where);
        expectSame(dstB, wantDstB, where);
        expectSameMemory(a, wantA, where + " first");
        expectSameMemory(b, wantB, where + " second");
      }
    }
  }
}

// The pair kernels themselves (all that this processor runs), without the flush and the
// log that mixTrackPairSamples adds: each track's bits and instability as the
// single-track kernel gives them.
TEST(MixPairKernels, SameAsTheSingleTrackKernel) {
  const MixKernel single = availableMixKernels().front();
  std::mt19937_64 random(7);
  for (const MixPairKernel& kernel : availableMixPairKernels()) {
    for (int round = 0; round < 40; ++round) {
      const std::size_t frames = 1 + random() % 3000;
      const std::string where = std::string(kernel.name) + " round " + std::to_string(round);
      Track a = randomTrack(random, frames), b = randomTrack(random, frames);
      std::vector<double> dstA(2 * frames, 0.25), dstB(2 * frames, -0.5);
      Track wantA = a, wantB = b;
      std::vector<double> wantDstA = dstA, wantDstB = dstB;
      auto runSingle = [&single](Track& t, std::vector<double>& dst, double factor) {
        Biquad* s = t.sections;
        return single.run(dst, t.src, factor, t.gain, s[0], s[1], s[2], s[3], s[4], s[5]);
      };
      const bool wantUnstableA = runSingle(wantA, wantDstA, 1.0);
      const bool wantUnstableB = runSingle(wantB, wantDstB, 0.5);
      bool unstableA = !wantUnstableA, unstableB = !wantUnstableB;
      kernel.run(a.mix(dstA), 1.0, unstableA, b.mix(dstB), 0.5, unstableB);
      EXPECT_EQ(unstableA, wantUnstableA) << where;
      EXPECT_EQ(unstableB, wantUnstableB) << where;
      expectSame(dstA, wantDstA, where);
      expectSame(dstB, wantDstB, where);
      expectSameMemory(a, wantA, where + " first");
      expectSameMemory(b, wantB, where + " second");
    }
  }
}

// Pairs that cannot run side by side with the result of two calls take the two calls:
// different lengths, a shared section, a source that is the other track's destination,
// destinations that overlap without being the same.
TEST(MixTrackPairSamples, PairsThatCannotInterleaveGiveTheSameResult) {
  std::mt19937_64 random(3);
  enum Case { kLengths, kSharedSection, kSourceIsDestination, kOverlappingDestinations };
  for (const Case c : {kLengths, kSharedSection, kSourceIsDestination, kOverlappingDestinations}) {
    const std::string where = "case " + std::to_string(c);
    Track a = randomTrack(random, 500), b = randomTrack(random, c == kLengths ? 499 : 500);
    std::vector<double> buffer(4 * 500, 0.125);
    std::span<double> dstA(buffer.data(), 1000), dstB(buffer.data() + 1000, 1000);
    if (c == kOverlappingDestinations) dstB = std::span<double>(buffer.data() + 10, 1000);
    Track wantA = a, wantB = b;
    std::vector<double> wantBuffer = buffer;
    std::span<double> wantDstA(wantBuffer.data(), 1000),
        wantDstB(wantBuffer.data() + (dstB.data() - buffer.data()), 1000);

    TrackMix first = a.mix(dstA), second = b.mix(dstB);
    if (c == kSharedSection) second.midRight = first.midLeft;
    if (c == kSourceIsDestination) second.src = dstA;
    wantA.mixAlone(wantDstA);
    if (c == kSharedSection) {
      mixTrackSamples(wantDstB, wantB.src, wantB.sections[0], wantB.sections[1], wantB.sections[2],
                      wantB.gain, wantB.sections[3], wantA.sections[1], wantB.sections[5]);
    } else if (c == kSourceIsDestination) {
      Biquad* s = wantB.sections;
      mixTrackSamples(wantDstB, wantDstA, s[0], s[1], s[2], wantB.gain, s[3], s[4], s[5]);
    } else {
      wantB.mixAlone(wantDstB);
    }
    mixTrackPairSamples(first, second);
    expectSame(buffer, wantBuffer, where);
    expectSameMemory(a, wantA, where + " first");
    if (c != kSharedSection) expectSameMemory(b, wantB, where + " second");
  }
}

}  // namespace
}  // namespace corvane::audioengine
