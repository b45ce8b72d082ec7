// The engine's band commands: clamping into the holder, the design of both channels,
// repeats that do nothing at all, and unknown tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>

#include "audioengine/engine.h"
#include "fixtures/eq_bands.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

using testing::FakeOutput;
using testing::makeNoiseSession;

using testing::Band;
using Setting = testing::BandSetting;

void expectSameCoefficients(const Biquad& actual, const Biquad& expected) {
  EXPECT_EQ(actual.b0, expected.b0);
  EXPECT_EQ(actual.b1, expected.b1);
  EXPECT_EQ(actual.b2, expected.b2);
  EXPECT_EQ(actual.a1, expected.a1);
  EXPECT_EQ(actual.a2, expected.a2);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case: a raw setting, the clamped one it must be applied as, an equivalent raw
// setting that is therefore a repeat, and a setting that differs after clamping.
struct BandCase {
  const char* name;
  Band band;
  std::int64_t rate;
  Setting raw, clamped, repeat, changed;
};

const BandCase kBandCases[] = {
    {"low shelf above its ranges",
     Band::Low,
     44100,
     {800, 24, 0.1},
     {300, 12, 0.7},
     {300, 12, 5},
     {300, 11, 0.7}},
    {"low shelf flat", Band::Low, 44100, {20, 0, 4}, {40, 0, 0.7}, {-5, 0, 0.7}, {41, 0, 0.7}},
    {"low shelf NaN gain",
     Band::Low,
     44100,
     {100, kNaN, 1},
     {100, 0, 0.7},
     {100, 0, 2},
     {100, 1, 0.7}},
    {"mid peak NaN Q",
     Band::Mid,
     48000,
     {1000, 6, kNaN},
     {1000, 6, 1},
     {1000, 6, 1},
     {1000, 6, 1.5}},
    {"mid peak below its ranges",
     Band::Mid,
     48000,
     {50, -20, 0.1},
     {200, -12, 0.5},
     {kNaN, -12, 0.5},
     {200, -12, 0.6}},
    {"high shelf infinite frequency",
     Band::High,
     48000,
     {kInf, 3, 0},
     {4000, 3, 0.7},
     {4000, 3, 9},
     {16000, 3, 0.7}},
    {"high shelf at 22050 Hz",
     Band::High,
     22050,
     {16000, -6, 0},
     {10914.75, -6, 0.7},
     {20000, -6, 0.7},
     {10000, -6, 0.7}},
    {"high shelf at 8000 Hz",
     Band::High,
     8000,
     {7000, 4, 0},
     {4000, 4, 0.7},
     {3000, 4, 0.7},
     {4000, 5, 0.7}},
};

TEST(EngineEQ, CommandsApplyTheClampedSettingToBothChannels) {
  for (const BandCase& c : kBandCases) {
    SCOPED_TRACE(c.name);
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(c.rate, 5000, 2);
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(testing::sendBand(engine, c.band, 1, c.raw));
    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);
    const Biquad expected = testing::designedBand(c.band, c.rate, c.clamped);
    const auto [left, right] = testing::bandSections(snapshot->Tracks[1], c.band);
    expectSameCoefficients(left, expected);
    expectSameCoefficients(right, expected);
    EXPECT_EQ(left.IsBypass(), c.clamped.gainDB == 0);
    // The other track is untouched.
    const auto [otherLeft, otherRight] = testing::bandSections(snapshot->Tracks[0], c.band);
    EXPECT_TRUE(otherLeft.IsBypass());
    EXPECT_TRUE(otherRight.IsBypass());
  }
}

// A repeat publishes nothing. While the double hangs with the ring full, the published
// position is the one the last mixed chunk left, a chunk ahead of what is heard; any
// publication by a command puts it right, so a repeat must leave it a chunk ahead.
TEST(EngineEQ, RepeatedSettingsDoNothing) {
  for (const BandCase& c : kBandCases) {
    SCOPED_TRACE(c.name);
    FakeOutput output({.playLimitBytes = 0});
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(c.rate, 100000, 1);
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(testing::sendBand(engine, c.band, 0, c.raw));
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(output.waitStalled());  // its one pull is done: the ring fills for good
    ASSERT_TRUE(output.waitSourceFull(Engine::kStreamCapacityBytes));
    ASSERT_EQ(engine.State().Position, Engine::kChunkFrames);

    ASSERT_TRUE(testing::sendBand(engine, c.band, 0, c.repeat));
    EXPECT_EQ(engine.State().Position, Engine::kChunkFrames) << "a repeat was published";
    ASSERT_TRUE(testing::sendBand(engine, c.band, 0, c.changed));
    EXPECT_EQ(engine.State().Position, 0) << "a change was not published";

    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);
    expectSameCoefficients(testing::bandSections(snapshot->Tracks[0], c.band).first,
                           testing::designedBand(c.band, c.rate, c.changed));
  }
}

TEST(EngineEQ, UnknownTrackChangesNoSection) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 5000, 2);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetMidPeak(0, 1000, 6, 1));
  for (Band band : {Band::Low, Band::Mid, Band::High}) {
    const support::Status status = testing::sendBand(engine, band, 9, {500, 6, 1});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "track 9 not found");
  }
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  for (const ExportTrack& track : snapshot->Tracks) {
    EXPECT_TRUE(track.LowShelf.IsBypass());
    EXPECT_TRUE(track.HighShelf.IsBypass());
  }
  expectSameCoefficients(snapshot->Tracks[0].MidPeak,
                         testing::designedBand(Band::Mid, 44100, {1000, 6, 1}));
  EXPECT_TRUE(snapshot->Tracks[1].MidPeak.IsBypass());
}

}  // namespace
}  // namespace corvane::audioengine
