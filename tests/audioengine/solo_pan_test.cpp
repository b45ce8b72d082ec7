// Solo and pan: the pan law, and what a set of solo, mute and pan settings lets through,
// heard through the sound-output double and written by the export alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include "audioengine/dsp/master_stage.h"
#include "audioengine/dsp/track_placement.h"
#include "audioengine/engine.h"
#include "audioengine/wav/wav_writer.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::FakeOutput;

TEST(PanLaw, BalanceOnBothChannels) {
  struct Case {
    double pan, left, right;
  };
  const Case cases[] = {
      {-1, 1, 0}, {-0.5, 1, 0.5}, {0, 1, 1},   {0.5, 0.5, 1},
      {1, 0, 1},  {-3, 1, 0},     {2.5, 0, 1},  // beyond the ends: clamped
  };
  for (const Case& c : cases) {
    for (const double gain : {1.0, 0.8}) {
      const ChannelGains got = panGains(gain, c.pan);
      EXPECT_EQ(got.left, gain * c.left) << "pan " << c.pan << " gain " << gain;
      EXPECT_EQ(got.right, gain * c.right) << "pan " << c.pan << " gain " << gain;
    }
  }
}

// Each track holds one value per channel for its whole length, so the heard frame is
// known: the sum of the heard tracks' values times their channel gains.
constexpr double kLeft[] = {0.125, 0.25, 0.375};
// Both tables are indexed by track number 0 to 2, so any session built on them needs exactly three
// tracks.
constexpr double kRight[] = {-0.0625, 0.5, 0.1875};

// The callback ignores the frame index, so every frame of track k carries kLeft[k] on channel 0
// and kRight[k] on channel 1.
SessionData constantSession(std::int64_t frames) {
  return testing::makeSession(48000, frames, 3, [](int track, std::int64_t, int channel) {
    return channel == 0 ? kLeft[track] : kRight[track];
  });
}

// The defaults are unmuted, unsoloed and centred, so each case names only what differs.
struct TrackSetting {
  bool muted = false, soloed = false;
  double pan = 0;
};

struct MixCase {
  std::string name;
  std::vector<TrackSetting> tracks;
  std::vector<int> heard;  // the tracks the mix is made of
};

// The first frame's bytes as the master stage makes them from the heard tracks.
Bytes expectedFrame(const MixCase& c) {
  // In the "panned" case, track 0 at pan -1 adds 0.125 left and 0 right. Track 1 at 0.5 adds 0.125
  // and 0.5, and track 2 at -0.5 adds 0.375 and 0.09375. The frame is therefore 0.625 and 0.59375.
  // An empty heard list gives silence.
  double left = 0, right = 0;
  for (const int k : c.heard) {
    const ChannelGains gains = panGains(1.0, c.tracks[static_cast<std::size_t>(k)].pan);
    left += kLeft[k] * gains.left;
    right += kRight[k] * gains.right;
  }
  Bytes frame;
  for (const double v : {left, right}) {
    // Each channel becomes one 16-bit little-endian sample, so a stereo frame is 4 bytes. The cast
    // keeps the signed value's two's-complement bits.
    testing::putLE(frame, static_cast<std::uint16_t>(floatToPCM16(v)), 2);
  }
  return frame;
}

// The cases fix the solo rule. Once any track is soloed, only soloed tracks are heard, and mute
// overrides solo. So "soloed and muted" silences the whole mix, not just that track.
TEST(SoloMutePan, HeardIsExported) {
  const std::vector<MixCase> cases = {
      {"nothing set", {{}, {}, {}}, {0, 1, 2}},
      {"one soloed", {{}, {.soloed = true}, {}}, {1}},
      {"two soloed", {{.soloed = true}, {}, {.soloed = true}}, {0, 2}},
      {"soloed and muted", {{}, {.muted = true, .soloed = true}, {}}, {}},
      {"solo beside a mute", {{.soloed = true}, {.muted = true}, {}}, {0}},
      {"muted without solo", {{.muted = true}, {}, {}}, {1, 2}},
      {"panned", {{.pan = -1}, {.pan = 0.5}, {.pan = -0.5}}, {0, 1, 2}},
      {"soloed and panned", {{.soloed = true, .pan = 1}, {.pan = -1}, {}}, {0}},
  };
  // 41,260 frames, not a whole multiple of 1024.
  const std::int64_t frames = 40 * 1024 + 300;
  const SessionData session = constantSession(frames);
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    ASSERT_TRUE(engine.LoadSession(&session));
    for (std::int64_t id = 0; id < 3; ++id) {
      const TrackSetting& s = c.tracks[static_cast<std::size_t>(id)];
      // Set and set back first: only the last setting counts.
      ASSERT_TRUE(engine.SetPan(id, 0.3));
      // Soloing to the opposite state first makes the final SetSolo an actual change in both
      // directions.
      ASSERT_TRUE(engine.SetSolo(id, !s.soloed));
      ASSERT_TRUE(engine.SetMute(id, s.muted));
      ASSERT_TRUE(engine.SetSolo(id, s.soloed));
      ASSERT_TRUE(engine.SetPan(id, s.pan));
    }
    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);
    testing::TempDir dir;
    ASSERT_TRUE(
        WriteMixWAV(dir.file("mix.wav"), snapshot->SampleRate, snapshot->Frames, snapshot->Tracks));
    const Bytes file = testing::readBytes(dir.file("mix.wav"));
    // The file is a 44-byte header plus 2 channels × 2 bytes per frame, here 165,040 data bytes.
    ASSERT_EQ(file.size(), 44u + 4 * frames);

    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(testing::waitStopped(engine));
    const Bytes played = output.takePlayed();
    ASSERT_GE(played.size(), 4u * 1024);
    ASSERT_TRUE(std::equal(played.begin(), played.end(), file.begin() + 44)) << "played vs export";
    const Bytes frame = expectedFrame(c);
    // Every frame is identical, so sampling every 1000th frame (4000 bytes) is enough. The offset
    // stays a multiple of 4, so each check starts on a frame boundary.
    for (std::size_t at = 0; at < played.size(); at += 4 * 1000) {
      ASSERT_TRUE(std::equal(frame.begin(), frame.end(), played.begin() + at)) << "byte " << at;
    }
  }
}

// Panning and soloing, then returning to centre and off, must leave the export byte-identical to
// never touching them. Gains of 0.6, 0.9 and 1.2 and differing mid peaks make the compared signals
// unlike each other.
TEST(SoloMutePan, CentreIsTheMixWithoutPan) {
  const SessionData session = testing::makeNoiseSession(44100, 3 * 2048 + 5, 3, 0.7);
  // Each call builds its own engine and output, so the two exports share only the session.
  auto exportOf = [&](bool touched) {
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    EXPECT_TRUE(engine.LoadSession(&session));
    for (std::int64_t id = 0; id < 3; ++id) {
      EXPECT_TRUE(engine.SetGain(id, 0.6 + 0.3 * id));
      EXPECT_TRUE(engine.SetMidPeak(id, 900 + 400 * id, 4, 1.1));
      if (touched) {
        EXPECT_TRUE(engine.SetPan(id, -0.8));
        EXPECT_TRUE(engine.SetSolo(id, true));
        EXPECT_TRUE(engine.SetPan(id, 0));
        EXPECT_TRUE(engine.SetSolo(id, false));
      }
    }
    auto snapshot = engine.ExportSnapshot();
    testing::TempDir dir;
    EXPECT_TRUE(
        WriteMixWAV(dir.file("mix.wav"), snapshot->SampleRate, snapshot->Frames, snapshot->Tracks));
    return testing::readBytes(dir.file("mix.wav"));
  };
  EXPECT_EQ(exportOf(true), exportOf(false));
}

// Reloading, even the same session, must clear solo and pan. Both Levels and the export snapshot
// are checked.
TEST(SoloMutePan, LoadClearsSoloAndPan) {
  const SessionData session = constantSession(3000);
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetSolo(1, true));
  ASSERT_TRUE(engine.SetPan(2, -0.25));
  LevelReport before = engine.Levels();
  ASSERT_EQ(before.Tracks.size(), 3u);
  EXPECT_TRUE(before.Tracks[1].Soloed);
  EXPECT_EQ(before.Tracks[2].Pan, -0.25);

  ASSERT_TRUE(engine.LoadSession(&session));
  for (const TrackLevel& track : engine.Levels().Tracks) {
    EXPECT_FALSE(track.Soloed) << track.ID;
    EXPECT_EQ(track.Pan, 0) << track.ID;
  }
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  for (const ExportTrack& track : snapshot->Tracks) EXPECT_FALSE(track.Settings.Solo);
}

// A failed command returns an error and keeps earlier settings. Track 0's pan of 0.5 survives the
// NaN attempt, and the unknown track 7 leaves every track unsoloed. Pan 9 succeeds but is clamped
// to 1.
TEST(SoloMutePan, BadCommandsChangeNothing) {
  const SessionData session = constantSession(3000);
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetPan(0, 0.5));
  auto missing = engine.SetSolo(7, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "track 7 not found");
  auto nan = engine.SetPan(0, std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "pan is not a number");
  ASSERT_TRUE(engine.SetPan(1, 9));  // clamped
  const LevelReport report = engine.Levels();
  EXPECT_EQ(report.Tracks[0].Pan, 0.5);
  EXPECT_EQ(report.Tracks[1].Pan, 1);
  for (const TrackLevel& track : report.Tracks) EXPECT_FALSE(track.Soloed);
}

}  // namespace
}  // namespace corvane::audioengine
