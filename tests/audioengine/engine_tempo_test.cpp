// Speed and key in the engine: playback from the start is the export at any speed and
// key, a change while playing is heard without a break or a stop, the loop's seam stays
// whole, the position and the meters follow what is heard, and a value out of range
// changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stop_token>

#include "audioengine/dsp/master_stage.h"
#include "audioengine/engine.h"
#include "audioengine/mix_export.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "fixtures/pcm_samples.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::eventually;
using testing::FakeOutput;
using testing::FakePace;
using testing::leftSamples;
using testing::makeNoiseSession;
using testing::makeSession;
using testing::steepestStep;
using testing::TempDir;
using testing::waitStopped;

constexpr std::int64_t kRate = 44100;

// A sine on both channels of every track, at 0.4 of full scale per track.
SessionData toneSession(std::int64_t frames, double hz, int tracks = 1) {
  return makeSession(kRate, frames, tracks, [hz](int, std::int64_t frame, int) {
    return 0.4 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / kRate);
  });
}

// The steepest step of a sine of `hz` at `amplitude` of the master stage's full scale.
double toneStep(double hz, double amplitude) {
  return amplitude * masterGain * 32767 * 2 * std::numbers::pi * hz / kRate;
}

Bytes exportData(Engine& engine, const TempDir& dir) {
  auto snapshot = engine.ExportSnapshot();
  EXPECT_TRUE(snapshot);
  const std::string path = dir.file("mix.wav");
  auto written = WriteMixWAV(path, snapshot->SampleRate, snapshot->Frames, snapshot->Tracks, {}, {},
                             snapshot->Tempo);
  EXPECT_TRUE(written) << written.error().message();
  const Bytes file = testing::readBytes(path);
  return Bytes(file.begin() + 44, file.end());
}

struct PlayedCase {
  const char* name;
  std::vector<TempoSettings> settings;  // set one after the other before playing
};

class PlayedFromTheStart : public ::testing::TestWithParam<PlayedCase> {};

// Playing from the song's start sounds, sample for sample, like the export of the same
// settings: the stretcher is fed the same blocks from the same start whatever size the
// playback chunks and the render's batches are. Back at 1 and 0 nothing is stretched.
TEST_P(PlayedFromTheStart, SoundsLikeTheExport) {
  const std::int64_t frames = 23 * 2048 + 777;
  const SessionData session = makeNoiseSession(kRate, frames, 3, 0.5);
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLowShelf(0, 120, 6, 0.7));
  ASSERT_TRUE(engine.SetMidPeak(1, 900, -4, 1.1));
  ASSERT_TRUE(engine.SetPan(2, -0.4));
  for (const TempoSettings& tempo : GetParam().settings) ASSERT_TRUE(engine.SetTempo(tempo));

  TempDir dir;
  const Bytes exported = exportData(engine, dir);
  EXPECT_EQ(static_cast<std::int64_t>(exported.size()),
            4 * renderedLength(frames, GetParam().settings.back(), kRate));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));
  const Bytes played = output.takePlayed();
  testing::expectPlayedIsExportedStart(played, exported);
}

INSTANTIATE_TEST_SUITE_P(Tempos, PlayedFromTheStart,
                         ::testing::Values(PlayedCase{"SlowerAndLower", {{0.75, -2}}},
                                           PlayedCase{"FasterAndHigher", {{1.6, 3.5}}},
                                           PlayedCase{"KeyAlone", {{1, -12}}},
                                           PlayedCase{"BackToTheOriginal", {{0.5, 4}, {1, 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A change of speed or key while playing is heard from the stretcher's next block on:
// the tone goes on without a click (no step steeper than the tone's own), the transport
// never stops or restarts, and the song takes longer for the part played slower.
TEST(EngineTempo, ChangeWhilePlayingIsHeardWithoutABreak) {
  const std::int64_t frames = kRate * 3 / 2;
  const SessionData session = toneSession(frames, 300);
  FakeOutput output({.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  const int resets = output.resets();
  // Every quarter of a second heard, the next change: slower, a key up, across to a key
  // down, back to the song as recorded.
  const std::function<support::Status()> changes[] = {[&] { return engine.SetSpeed(0.5); },
                                                      [&] { return engine.SetKey(2); },
                                                      [&] { return engine.SetKey(-3); },
                                                      [&] {
                                                        return engine.SetTempo({1, 0});
                                                      }};
  std::int64_t heardBytes = 0;
  for (const auto& change : changes) {
    heardBytes += 4 * kRate / 4;
    ASSERT_TRUE(output.waitPlayedAtLeast(heardBytes));
    ASSERT_TRUE(change());
  }
  EXPECT_TRUE(engine.State().Playing);
  EXPECT_EQ(output.resets(), resets) << "audio queued was dropped";
  ASSERT_TRUE(waitStopped(engine, std::chrono::seconds(30)));
  EXPECT_EQ(output.starts(), 1);
  const std::vector<int> heard = leftSamples(output.takePlayed());
  EXPECT_GT(static_cast<std::int64_t>(heard.size()), frames + kRate / 4);
  EXPECT_LT(steepestStep(heard), 1.25 * toneStep(300 * std::pow(2, 2.0 / 12), 0.4));
}

// Looping at 0.75, the loop's end and its start reach the stretcher as one stream: across
// every seam the tone (a whole number of its periods long in the loop) is as smooth as
// inside the loop, and each lap lasts the loop's frames at that speed.
TEST(EngineTempo, LoopSeamStaysWholeAtAnotherSpeed) {
  const std::int64_t frames = 4 * kRate;
  const SessionData session = toneSession(frames, 441);
  const std::int64_t start = kRate / 2, end = start + 30 * kRate / 441 * 10;  // 300 periods
  FakeOutput output({.playLimitBytes = 4 * (end - start) * 6});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLoop(start, end));
  ASSERT_TRUE(engine.SetLooping(true));
  ASSERT_TRUE(engine.SetSpeed(0.75));
  ASSERT_TRUE(engine.Seek(start));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());
  const std::vector<int> heard = leftSamples(output.takePlayed());
  // Over four laps at 0.75, three seams at least.
  ASSERT_GE(static_cast<std::int64_t>(heard.size()), 4 * (end - start) * 4 / 3);
  EXPECT_LT(steepestStep(heard), 1.25 * toneStep(441, 0.4));
  // The position stays inside the loop.
  const std::int64_t position = engine.State().Position;
  EXPECT_GE(position, start);
  EXPECT_LT(position, end);
}

// The position is in the song's frames and follows what is heard: at speed 0.5 the audio
// the output has played stands for half as many song frames as at speed 1. The meters
// measure the audio being heard, each track's from the song, the master's from the
// stretched output.
TEST(EngineTempo, PositionAndMetersFollowWhatIsHeard) {
  const std::int64_t frames = 10 * kRate;
  const SessionData session = toneSession(frames, 200, 2);
  std::int64_t heardAtSpeedOne = 0;
  for (const double speed : {1.0, 0.5, 2.0}) {
    FakeOutput output({.playLimitBytes = 4 * 3 * kRate});
    Engine engine(std::stop_token{}, output.factory());
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(engine.SetSpeed(speed));
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(output.waitStalled());
    ASSERT_TRUE(eventually([&] { return output.sourceUsed() == Engine::kStreamCapacityBytes; }));
    const std::int64_t position = engine.State().Position;
    if (speed == 1.0) heardAtSpeedOne = position;
    EXPECT_NEAR(position, std::llround(static_cast<double>(heardAtSpeedOne) * speed),
                TempoStage::kBlockFrames)
        << "speed " << speed;
    const LevelReport levels = engine.Levels();
    EXPECT_NEAR(levels.Master, clampSample(0.8), 0.05) << "speed " << speed;
    ASSERT_EQ(levels.Tracks.size(), 2u);
    for (const TrackLevel& track : levels.Tracks) EXPECT_NEAR(track.Peak, 0.4, 0.01);
  }
}

// Out of range, or not a number: refused with the range, and nothing changes. A load,
// a seek and a stop keep the speed and key.
TEST(EngineTempo, RefusesValuesOutOfRangeAndKeepsItsOwnAcrossALoad) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.SetTempo({0.8, 1.5}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double speed : {0.24, 2.01, 0.0, nan, std::numeric_limits<double>::infinity()}) {
    const auto refused = engine.SetSpeed(speed);
    ASSERT_FALSE(refused) << speed;
    EXPECT_EQ(refused.error().message(), "speed must be from 0.25 to 2");
  }
  for (const double key : {-12.5, 13.0, nan}) {
    const auto refused = engine.SetKey(key);
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().message(), "key must be from -12 to 12 semitones");
  }
  EXPECT_FALSE(engine.SetTempo({1, 20}));
  EXPECT_EQ(engine.Tempo(), (TempoSettings{0.8, 1.5}));

  const SessionData session = makeNoiseSession(kRate, kRate, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Seek(kRate / 2));
  ASSERT_TRUE(engine.Stop());
  EXPECT_EQ(engine.Tempo(), (TempoSettings{0.8, 1.5}));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->Tempo, (TempoSettings{0.8, 1.5}));
}

}  // namespace
}  // namespace corvane::audioengine
