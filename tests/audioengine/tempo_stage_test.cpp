// The stretcher in its stage, on real signals: a sine keeps its frequency at every speed
// and moves by the key's interval, the stream lasts its defined length, channels keep
// apart, and the output does not depend on how the mix reaches the stage.
#include "audioengine/dsp/tempo_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "audioengine/dsp/pitch_resampler.h"
#include "audioengine/dsp/stretcher.h"

namespace corvane::audioengine {
namespace {

constexpr std::int64_t kRate = 44100;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Interleaved stereo: left(frame), right(frame).
template <typename Left, typename Right>
std::vector<double> stereo(std::int64_t frames, Left left, Right right) {
  std::vector<double> samples(static_cast<std::size_t>(2 * frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    samples[2 * i] = left(i);
    samples[2 * i + 1] = right(i);
  }
  return samples;
}

double sine(double hz, std::int64_t frame) {
  return 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / kRate);
}

// The stage's whole output for `input`, pushed in pieces of `piece` frames.
std::vector<double> stretch(const std::vector<double>& input, TempoSettings tempo,
                            std::int64_t piece = TempoStage::kBlockFrames) {
  TempoStage stage(makeStretcher(kRate), kRate);
  stage.restart(tempo);
  std::vector<double> out;
  std::vector<double> chunk(2 * 4096);
  const auto drain = [&] {
    while (const std::int64_t n = stage.take(chunk))
      out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * n);
  };
  for (std::size_t at = 0; at < input.size(); at += static_cast<std::size_t>(2 * piece)) {
    const std::size_t n = std::min<std::size_t>(2 * piece, input.size() - at);
    stage.push(std::span<const double>(input).subspan(at, n));
    drain();
  }
  stage.finish();
  drain();
  return out;
}

// The frequency of channel `channel` over its middle half, from its rising zero crossings.
double frequency(const std::vector<double>& samples, int channel) {
  const std::size_t frames = samples.size() / 2;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = frames / 4; i + 1 < 3 * frames / 4; ++i) {
    const double a = samples[2 * i + channel], b = samples[2 * (i + 1) + channel];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
}

double rms(const std::vector<double>& samples, int channel) {
  double sum = 0;
  for (std::size_t i = channel; i < samples.size(); i += 2) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<double>(samples.size() / 2));
}

struct ToneCase {
  double speed, key, hz;
};

class StretchedTone : public ::testing::TestWithParam<ToneCase> {};

// A 1 kHz tone keeps its pitch at every speed and moves by exactly the key's interval;
// the stream lasts the song's frames divided by the speed, and the stretcher's tail of a
// tenth of a second at most (under 1 % of a song of 20 s played at twice its speed).
TEST_P(StretchedTone, KeepsPitchAndLastsItsLength) {
  const ToneCase c = GetParam();
  const std::int64_t frames = 4 * kRate + 333;
  const auto tone = [](std::int64_t i) { return sine(1000, i); };
  const std::vector<double> out = stretch(stereo(frames, tone, tone), {c.speed, c.key});
  const auto length = static_cast<std::int64_t>(out.size() / 2);
  EXPECT_EQ(length, stretchedLength(frames, c.speed) + stretcherTailFrames(kRate));
  EXPECT_EQ(stretchedLength(frames, c.speed), std::llround(frames / c.speed));
  EXPECT_LE(stretcherTailFrames(kRate), kRate / 10);
  EXPECT_NEAR(frequency(out, 0), c.hz, 0.005 * c.hz);
  EXPECT_NEAR(frequency(out, 1), c.hz, 0.005 * c.hz);
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndKeys, StretchedTone,
                         ::testing::Values(ToneCase{0.5, 0, 1000}, ToneCase{0.75, 0, 1000},
                                           ToneCase{1.5, 0, 1000}, ToneCase{0.25, 0, 1000},
                                           ToneCase{2, 0, 1000}, ToneCase{1, 12, 2000},
                                           ToneCase{1, -12, 500},
                                           ToneCase{0.75, -2, 1000 * std::pow(2, -2.0 / 12)}));

class StretchedChannels : public ::testing::TestWithParam<TempoSettings> {};

// The stretcher works on the stereo pair as one: a left-only stem stays on the left and
// a centred one stays centred, sample for sample.
TEST_P(StretchedChannels, StayApartAndAlike) {
  const std::int64_t frames = kRate;
  const auto tone = [](std::int64_t i) { return sine(440, i) + 0.3 * sine(3100, i); };
  const std::vector<double> leftOnly =
      stretch(stereo(frames, tone, [](std::int64_t) { return 0.0; }), GetParam());
  EXPECT_LE(rms(leftOnly, 1), rms(leftOnly, 0) * 1e-3) << "right channel not 60 dB down";
  const std::vector<double> centred = stretch(stereo(frames, tone, tone), GetParam());
  for (std::size_t i = 0; i < centred.size(); i += 2) {
    ASSERT_EQ(centred[i], centred[i + 1]) << "frame " << i / 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Tempos, StretchedChannels,
                         ::testing::Values(TempoSettings{0.75, -2}, TempoSettings{1.5, 0},
                                           TempoSettings{1, 7.5}));

// Playback hands the stage one chunk at a time, the render a batch of blocks at a time
// and a loop's end a shorter piece: the stretcher sees the same blocks and the output is
// the same, bit for bit. So is that of a stage used before and restarted.
TEST(TempoStage, OutputDoesNotDependOnHowTheMixArrives) {
  const std::int64_t frames = 3 * kRate + 17;
  std::uint32_t x = 7;
  const auto noise = [&x](std::int64_t) {
    x = x * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(x)) / 4.0e9;
  };
  const std::vector<double> input = stereo(frames, noise, noise);
  const TempoSettings tempo{0.75, -2};
  const std::vector<double> byChunk = stretch(input, tempo);
  EXPECT_EQ(stretch(input, tempo, 16384), byChunk);
  EXPECT_EQ(stretch(input, tempo, 777), byChunk);

  TempoStage reused(makeStretcher(kRate), kRate);
  reused.restart({1.5, 3});
  reused.push(std::span<const double>(input).first(2 * 5000));
  reused.restart(tempo);
  std::vector<double> out(2 * 4096), again;
  for (std::int64_t at = 0; at < frames; at += 1000) {
    reused.push(std::span<const double>(input).subspan(
        2 * at, 2 * std::min<std::int64_t>(1000, frames - at)));
    while (const std::int64_t n = reused.take(out))
      again.insert(again.end(), out.begin(), out.begin() + 2 * n);
  }
  reused.finish();
  while (const std::int64_t n = reused.take(out))
    again.insert(again.end(), out.begin(), out.begin() + 2 * n);
  EXPECT_EQ(again, byChunk);
}

// A speed changed in the middle of a stream lands on the next block boundary: the length
// is each part's frames at its own speed, and the change is heard as a change of pace
// only, without a break in the tone.
TEST(TempoStage, SpeedChangedMidStreamKeepsTheToneWhole) {
  TempoStage stage(makeStretcher(kRate), kRate);
  stage.restart({1.0, 0});
  const std::int64_t frames = 2 * kRate;
  const auto tone = [](std::int64_t i) { return sine(500, i); };
  const std::vector<double> input = stereo(frames, tone, tone);
  const std::int64_t before = 20 * TempoStage::kBlockFrames;
  stage.push(std::span<const double>(input).first(2 * before));
  stage.setTempo({0.5, 0});
  stage.push(std::span<const double>(input).subspan(2 * before));
  stage.finish();
  const std::int64_t length = stage.available();
  std::vector<double> out(static_cast<std::size_t>(2 * length));
  ASSERT_EQ(stage.take(out), length);
  EXPECT_EQ(length,
            std::llround(before / 1.0 + (frames - before) / 0.5) + stretcherTailFrames(kRate));
  // A 500 Hz tone at 0.5 of full scale moves by at most 0.036 from one sample to the next.
  const double slope = 0.5 * 2 * std::numbers::pi * 500 / kRate;
  double steepest = 0;
  for (std::size_t i = 2; i + 2 * kRate / 10 < out.size(); i += 2) {
    steepest = std::max(steepest, std::fabs(out[i] - out[i - 2]));
  }
  EXPECT_LT(steepest, 1.5 * slope);
}

TEST(TempoStage, HoldsWhatItHasNotGivenOut) {
  TempoStage stage(makeStretcher(kRate), kRate);
  stage.restart({0.75, 0});
  std::vector<double> silence(2 * 300, 0.0);
  stage.push(silence);
  EXPECT_EQ(stage.heldFrames(), 300) << "a partial block waits in the stage";
  EXPECT_EQ(stage.available(), 0);
  stage.finish();
  EXPECT_EQ(stage.heldFrames(), 0);
  EXPECT_EQ(stage.available(), stretchedStreamLength(300, 0.75, kRate));
}

// The end of a stream comes out whole at every speed and key: sound up to its last frame
// is followed by the stretcher's tail, which ends in silence.
TEST(TempoStage, StreamEndIsNeverCut) {
  const std::int64_t frames = kRate / 2;
  std::uint32_t x = 3;
  const auto noise = [&x](std::int64_t) {
    x = x * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(x)) / 4.0e9;
  };
  const std::vector<double> input = stereo(frames, noise, noise);
  for (const double speed : {0.25, 0.5, 0.75, 1.0, 1.3, 1.7, 2.0}) {
    for (const double key : {-12.0, -5.0, 0.0, 4.0, 12.0}) {
      const std::vector<double> out = stretch(input, {speed, key});
      std::size_t last = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > 1e-4) last = i / 2;
      }
      const auto length = static_cast<std::int64_t>(out.size() / 2);
      EXPECT_LT(static_cast<std::int64_t>(last), length - kRate / 100)
          << "speed " << speed << " key " << key << ": sound runs into the stream's end";
    }
  }
}

// At a ratio of 1 (the key at 0) the resampler gives its input back, frame for frame.
TEST(PitchResampler, AtRatioOneGivesItsInputBack) {
  std::uint32_t x = 11;
  const auto noise = [&x](std::int64_t) {
    x = x * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(x)) / 4.0e9;
  };
  const std::vector<double> input = stereo(5000, noise, noise);
  PitchResampler resampler;
  std::vector<double> out;
  resampler.process(input, out);
  ASSERT_EQ(out.size() + 2 * resampler.heldFrames(), input.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
}

// The library is built with fast-math, whose start-up code turns subnormal numbers into
// zero in the thread that loads it; the mix keeps IEEE arithmetic in every thread.
TEST(Stretcher, LeavesSubnormalNumbersAlone) {
  const auto subnormalSurvives = [] {
    volatile double tiny = std::numeric_limits<double>::denorm_min() * 8;
    volatile double half = tiny / 2;
    return half != 0.0 && half * 2 == tiny;
  };
  const auto stretcher = makeStretcher(kRate);
  EXPECT_TRUE(subnormalSurvives());
  bool inThread = false;
  std::thread([&] { inThread = subnormalSurvives(); }).join();
  EXPECT_TRUE(inThread);
}

TEST(TempoRange, RefusesValuesOutsideIt) {
  for (const double speed : {0.25, 0.5, 1.0, 2.0}) EXPECT_TRUE(checkSpeed(speed)) << speed;
  for (const double speed : {0.2499, 2.0001, 0.0, -1.0, kNaN, kInfinity}) {
    const auto checked = checkSpeed(speed);
    ASSERT_FALSE(checked) << speed;
    EXPECT_EQ(checked.error().message(), "speed must be from 0.25 to 2");
  }
  for (const double key : {-12.0, -0.5, 0.0, 11.99, 12.0}) EXPECT_TRUE(checkKey(key)) << key;
  for (const double key : {-12.01, 12.5, kNaN, -kInfinity}) {
    const auto checked = checkKey(key);
    ASSERT_FALSE(checked) << key;
    EXPECT_EQ(checked.error().message(), "key must be from -12 to 12 semitones");
  }
}

}  // namespace
}  // namespace corvane::audioengine
