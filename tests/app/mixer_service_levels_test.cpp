// The levels pushed to the page: the meters' steps of half a decibel, and a reading sent
// only when one of those steps, the clip light, a solo or a pan would change.
#include "app/mixer_service_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace corvane::app {
namespace {

using audioengine::LevelReport;
using audioengine::TrackLevel;

struct StepCase {
  double peak;
  int step;
};

class MeterStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(MeterStepTest, IsTheMetersHalfDecibelStep) {
  EXPECT_EQ(meterStep(GetParam().peak), GetParam().step) << GetParam().peak;
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, MeterStepTest,
    ::testing::Values(StepCase{1.0, 0}, StepCase{2.0, 0},        // full scale and above: the top
                      StepCase{0.5, -12},                        // -6.02 dB
                      StepCase{0.1, -40},                        // -20 dB
                      StepCase{std::pow(10.0, -0.74 / 20), -1},  // -0.74 dB: nearer -0.5
                      StepCase{std::pow(10.0, -0.76 / 20), -2},  // -0.76 dB: nearer -1
                      StepCase{std::pow(10.0, -59.9 / 20), kSilentStep},  // rounds to -60
                      StepCase{0.001, kSilentStep},                       // -60 dB
                      StepCase{0.0001, kSilentStep}, StepCase{0.0, kSilentStep},
                      StepCase{-0.5, kSilentStep},
                      StepCase{std::numeric_limits<double>::quiet_NaN(), kSilentStep}));

TEST(StepPeak, ReadsBackAsItsOwnStepWhereverThePageRoundsIt) {
  EXPECT_EQ(stepPeak(kSilentStep), 0.0);
  for (int step = kSilentStep + 1; step <= 0; ++step) {
    const double peak = stepPeak(step);
    EXPECT_EQ(meterStep(peak), step);
    // The page takes 20 log10 of the peak in half decibels and rounds it: it must land
    // well inside the step, never near a half.
    EXPECT_NEAR(40 * std::log10(peak), step, 1e-9) << step;
  }
}

TrackLevel track(std::int64_t id, double peak, bool soloed = false, double pan = 0) {
  return {.ID = id, .Peak = peak, .Soloed = soloed, .Pan = pan};
}

LevelReport report(std::vector<TrackLevel> tracks, double master = 0.5, bool clip = false) {
  return {.Tracks = std::move(tracks), .Master = master, .Clip = clip};
}

// One period of readings through the push: what it would send.
std::optional<LevelReport> period(LevelPush& push, const std::vector<LevelReport>& readings) {
  for (const LevelReport& reading : readings) push.take(reading);
  EXPECT_TRUE(push.periodDone());
  return push.endPeriod();
}

TEST(LevelPush, GathersTwoReadingsAPeriodAndSendsTheHighestOnItsStep) {
  LevelPush push;
  push.take(report({track(0, 0.1), track(1, 0.5)}, 0.2));
  EXPECT_FALSE(push.periodDone());
  push.take(report({track(0, 0.5), track(1, 0.1)}, 0.1));
  ASSERT_TRUE(push.periodDone());
  const auto sent = push.endPeriod();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->Tracks.size(), 2u);
  EXPECT_EQ(sent->Tracks[0].Peak, stepPeak(-12));
  EXPECT_EQ(sent->Tracks[1].Peak, stepPeak(-12));
  EXPECT_EQ(sent->Master, stepPeak(meterStep(0.2)));
  EXPECT_FALSE(push.periodDone());
}

TEST(LevelPush, SendsOnlyWhatTheMetersWouldShowAnew) {
  LevelPush push;
  const auto steady = report({track(0, 0.5), track(1, 0.25)});
  ASSERT_TRUE(period(push, {steady, steady}));

  struct Change {
    const char* what;
    LevelReport reading;
    bool sent;
  };
  const std::vector<Change> changes = {
      {"the same reading", steady, false},
      {"less than half a step", report({track(0, 0.5001), track(1, 0.2499)}), false},
      {"a track a step up", report({track(0, 0.5), track(1, 0.3)}), true},
      {"back again", steady, true},
      {"the master a step down", report({track(0, 0.5), track(1, 0.25)}, 0.4), true},
      {"the clip light", report({track(0, 0.5), track(1, 0.25)}, 0.4, true), true},
      {"a solo", report({track(0, 0.5, true), track(1, 0.25)}, 0.4, true), true},
      {"a pan", report({track(0, 0.5, true), track(1, 0.25, false, -0.5)}, 0.4, true), true},
      {"a track falls below the floor",
       report({track(0, 0.5, true), track(1, 0.0005, false, -0.5)}, 0.4, true), true},
      {"and moves there, silent all the same",
       report({track(0, 0.5, true), track(1, 0.0009, false, -0.5)}, 0.4, true), false},
  };
  for (const Change& change : changes) {
    EXPECT_EQ(period(push, {change.reading, change.reading}).has_value(), change.sent)
        << change.what;
  }
}

TEST(LevelPush, SendsTheFirstPeriodAfterAResetWhateverItHolds) {
  LevelPush push;
  const auto silent = report({track(0, 0)}, 0);
  ASSERT_TRUE(period(push, {silent, silent}));
  ASSERT_FALSE(period(push, {silent, silent}));
  push.reset();
  const auto again = period(push, {silent, silent});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Tracks[0].Peak, 0.0);
  EXPECT_EQ(again->Master, 0.0);
}

TEST(LevelPush, StartsThePeriodAgainWhenTheTracksChange) {
  LevelPush push;
  push.take(report({track(0, 1.0), track(1, 1.0)}));
  // A load while playing: the loud peaks belong to tracks that are gone.
  push.take(report({track(5, 0.1)}));
  ASSERT_TRUE(push.periodDone());
  const auto sent = push.endPeriod();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->Tracks.size(), 1u);
  EXPECT_EQ(sent->Tracks[0].ID, 5);
  EXPECT_EQ(sent->Tracks[0].Peak, stepPeak(-40));
}

}  // namespace
}  // namespace corvane::app
