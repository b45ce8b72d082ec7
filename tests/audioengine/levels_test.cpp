// The meters: levels measured from what the engine mixes, against known signals, and the
// clip latch, which only chunks that were heard light.
#include "audioengine/dsp/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stop_token>
#include <vector>

#include "audioengine/dsp/master_stage.h"
#include "audioengine/engine.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

using testing::eventually;
using testing::FakeOutput;
using testing::FakeOutputConfig;
using testing::FakePace;

// Track 0: a full-scale 1 kHz sine (its peaks fall on samples at 48 kHz); track 1: the
// same sine at `second` of full scale.
SessionData sineSession(double second) {
  return testing::makeSession(48000, 4 * 48000, 2, [second](int track, std::int64_t frame, int) {
    const double s = std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(frame) / 48000);
    return track == 0 ? s : second * s;
  });
}

double dBFS(double peak) {
  return 20 * std::log10(peak);
}

// Plays in real time and waits until the meters show sound.
LevelReport levelsWhilePlaying(Engine& engine) {
  LevelReport seen;
  EXPECT_TRUE(engine.Play());
  EXPECT_TRUE(eventually(
      [&] {
        seen = engine.Levels();
        return seen.Master > 0;
      },
      std::chrono::seconds(20)));
  return seen;
}

TEST(Levels, FullScaleSineReadsZeroDBFS) {
  const SessionData session = sineSession(0.5);
  FakeOutput output(FakeOutputConfig{.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  EXPECT_EQ(engine.Levels().Master, 0) << "silent before playing";

  const LevelReport playing = levelsWhilePlaying(engine);
  ASSERT_EQ(playing.Tracks.size(), 2u);
  EXPECT_NEAR(dBFS(playing.Tracks[0].Peak), 0, 0.05);
  EXPECT_NEAR(dBFS(playing.Tracks[1].Peak), dBFS(0.5), 0.05);
  // The sum peaks at 1.5 and leaves the master stage at 1.5 x -6 dB, below the knee.
  EXPECT_NEAR(playing.Master, clampSample(1.5), 1e-6);
  EXPECT_FALSE(playing.Clip);

  ASSERT_TRUE(engine.Pause());
  const LevelReport paused = engine.Levels();
  EXPECT_EQ(paused.Master, 0);
  for (const TrackLevel& track : paused.Tracks) EXPECT_EQ(track.Peak, 0) << track.ID;
  EXPECT_FALSE(paused.Clip);
}

TEST(Levels, MutedOrSoloedOutTrackReadsSilence) {
  const SessionData session = sineSession(0.5);
  for (const bool bySolo : {false, true}) {
    SCOPED_TRACE(bySolo ? "solo" : "mute");
    FakeOutput output(FakeOutputConfig{.pace = FakePace::Clock});
    Engine engine(std::stop_token{}, output.factory());
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(bySolo ? engine.SetSolo(0, true) : engine.SetMute(1, true));
    ASSERT_TRUE(engine.SetPan(0, 1));  // the left channel goes; the right keeps the peak
    const LevelReport playing = levelsWhilePlaying(engine);
    EXPECT_NEAR(dBFS(playing.Tracks[0].Peak), 0, 0.05);
    EXPECT_EQ(playing.Tracks[1].Peak, 0);
    EXPECT_NEAR(playing.Master, clampSample(1.0), 1e-6);
    EXPECT_TRUE(bySolo == playing.Tracks[0].Soloed);
  }
}

TEST(Levels, SumAboveFullScaleLightsClipUntilReset) {
  // 1 + 1 = 2 before the master stage: 2 x -6 dB lies in the knee.
  const SessionData session = sineSession(1.0);
  FakeOutput output(FakeOutputConfig{.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  levelsWhilePlaying(engine);
  ASSERT_TRUE(eventually([&] { return engine.Levels().Clip; }));
  ASSERT_TRUE(engine.Pause());
  EXPECT_TRUE(engine.Levels().Clip) << "kept while paused";
  engine.ResetClip();
  EXPECT_FALSE(engine.Levels().Clip);
  // The chunks heard before the reset do not light it again.
  ASSERT_TRUE(engine.SetGain(1, 0.5));
  levelsWhilePlaying(engine);
  ASSERT_TRUE(engine.Pause());
  EXPECT_FALSE(engine.Levels().Clip);
}

TEST(LevelMeter, OnlyHeardChunksLightTheClip) {
  levelMeter meter;
  meter.resize(1);
  const std::vector<double> peak = {0.5};
  const double loud = 2.0;  // in the knee
  // Mixed, then dropped by a halt before it was heard.
  meter.record(0, 1024, peak, loud);
  meter.halt(0);
  EXPECT_FALSE(meter.read(4096, 2400).Clip);
  // Heard: the audible position has passed its start.
  meter.record(0, 1024, peak, loud);
  EXPECT_FALSE(meter.read(0, 2400).Clip);
  const MixLevels heard = meter.read(512, 2400);
  EXPECT_TRUE(heard.Clip);
  EXPECT_EQ(heard.Tracks.at(0), 0.5);
  EXPECT_EQ(heard.Master, clampSample(loud));
  meter.resetClip();
  EXPECT_FALSE(meter.read(1024, 2400).Clip);
  // Chunks leaving the history have been heard, read or not.
  meter.record(1024, 1024, peak, loud);
  for (std::int64_t k = 2; k < 2 + static_cast<std::int64_t>(levelMeter::kChunks); ++k) {
    meter.record(1024 * k, 1024, peak, 0.1);
  }
  EXPECT_TRUE(meter.silent().Clip);
  // Chunks long before the window do not count.
  meter.resetClip();
  EXPECT_EQ(meter.read(1024 * (24 + static_cast<std::int64_t>(levelMeter::kChunks)), 2400).Master,
            0);
}

TEST(LevelMeter, PeaksPassOverNaN) {
  const std::vector<double> values = {0.25, std::nan(""), -0.75, 0.5};
  EXPECT_EQ(peakMagnitude(values), 0.75);
  std::vector<double> mix = {1, 1, 1, 1};
  EXPECT_EQ(addTrackMeasured(mix, values), 0.75);
  EXPECT_EQ(mix[2], 0.25);
  EXPECT_TRUE(masterStageLimits(2.0));
  EXPECT_FALSE(masterStageLimits(0.98 / masterGain));
  EXPECT_FALSE(masterStageLimits(std::nan("")));
}

}  // namespace
}  // namespace corvane::audioengine
