// The engine's session, mute and gain commands, its published state and its output
// creation, driven through the public operations with the sound-output double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "audioengine/engine.h"
#include "fixtures/fake_output.h"

namespace corvane::audioengine {
namespace {

using testing::FakeOutput;
using testing::FakeOutputConfig;
using testing::makeNoiseSession;

// A fatal assertion inside this void helper returns only from the helper, so a status that
// unexpectedly succeeds skips the message check but lets the calling test go on.
void expectError(const support::Status& status, const std::string& message) {
  ASSERT_FALSE(status.has_value()) << "expected: " << message;
  EXPECT_EQ(status.error().message(), message);
}

// A fresh engine publishes an all-empty state, and the output factory is not called until a
// session is loaded.
TEST(EngineLoad, NewEnginePublishesTheEmptyState) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const MixerState state = engine.State();
  EXPECT_FALSE(state.Ready);
  EXPECT_FALSE(state.Playing);
  EXPECT_EQ(state.SampleRate, 0);
  EXPECT_EQ(state.Frames, 0);
  EXPECT_EQ(state.Position, 0);
  EXPECT_TRUE(state.Tracks.empty());
  EXPECT_EQ(output.factoryCalls(), 0);  // no output before the first load
}

// Track IDs are the positions 0 to n-1 in the loaded session, and a second load renumbers them
// from zero rather than appending to the old list.
TEST(EngineLoad, LoadPublishesTracksAndALaterLoadReplacesThem) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData three = makeNoiseSession(44100, 3000, 3);
  ASSERT_TRUE(engine.LoadSession(&three));

  MixerState state = engine.State();
  EXPECT_TRUE(state.Ready);
  EXPECT_FALSE(state.Playing);
  EXPECT_EQ(state.SampleRate, 44100);
  EXPECT_EQ(state.Frames, 3000);
  ASSERT_EQ(state.Tracks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const TrackState& track = state.Tracks[i];
    EXPECT_EQ(track.ID, static_cast<std::int64_t>(i));
    EXPECT_EQ(track.Name, three.Tracks[i].Name);
    EXPECT_EQ(track.Path, three.Tracks[i].Path);
    EXPECT_FALSE(track.Muted);
    EXPECT_EQ(track.Gain, 1.0);
    EXPECT_EQ(track.Frames, 3000);
    ASSERT_TRUE(track.Waveform);
    EXPECT_EQ(*track.Waveform, three.Tracks[i].Waveform);
    EXPECT_NE(track.Waveform->data(), three.Tracks[i].Waveform.data());  // the engine's own copy
  }
  // The output is opened at the session's rate with two channels and a 50 ms buffer.
  const OutputOptions options = output.lastOptions();
  EXPECT_EQ(options.sampleRate, 44100);
  EXPECT_EQ(options.channelCount, 2);
  EXPECT_EQ(options.bufferMilliseconds, 50);

  // Track 2 is given a gain and then dropped by the two-track load. The final "track 2 not found"
  // shows that the old track list, with its settings, is discarded whole.
  ASSERT_TRUE(engine.SetGain(2, 0.5));
  const SessionData two = makeNoiseSession(44100, 5000, 2);
  ASSERT_TRUE(engine.LoadSession(&two));
  state = engine.State();
  ASSERT_EQ(state.Tracks.size(), 2u);
  EXPECT_EQ(state.Tracks[0].ID, 0);
  EXPECT_EQ(state.Tracks[1].ID, 1);
  EXPECT_EQ(state.Frames, 5000);
  EXPECT_EQ(output.contextsCreated(), 1);  // the output is made once
  expectError(engine.SetGain(2, 1.0), "track 2 not found");
}

// A null pointer and a session with no tracks are refused with one message. The seek to 100 and
// both tracks survive, so a refused load leaves the current session as it was.
TEST(EngineLoad, EmptySessionIsRefusedAndTheLoadedOneStays) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData loaded = makeNoiseSession(48000, 4000, 2);
  ASSERT_TRUE(engine.LoadSession(&loaded));
  ASSERT_TRUE(engine.Seek(100));
  const SessionData empty;
  expectError(engine.LoadSession(nullptr), "session is empty");
  expectError(engine.LoadSession(&empty), "session is empty");
  const MixerState state = engine.State();
  EXPECT_EQ(state.Tracks.size(), 2u);
  EXPECT_EQ(state.Position, 100);
  EXPECT_TRUE(engine.Play());  // still playable
}

// A session that does not hold the samples it promises is refused before anything
// changes: mixing it would read past the end of a track's samples.
TEST(EngineLoad, MalformedSessionIsRefusedAndNothingChanges) {
  // Each spoil function damages a well-formed three-track, 4000-frame session in one way, and
  // message is the exact error text expected for that damage.
  struct Case {
    const char* name;
    std::function<void(SessionData&)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {"samples missing", [](SessionData& s) { s.Tracks[1].Samples = nullptr; },
       "track 1 has no samples"},
      {"samples of the first track short by one frame",
       [](SessionData& s) {
         // Samples are interleaved stereo, so removing two doubles removes one frame: 8000 doubles
         // become 7998, which is 3999 frames, the number the message reports.
         std::vector<double> shorter = s.Tracks[0].Samples->decoded();
         shorter.resize(shorter.size() - 2);
         s.Tracks[0].Samples = StemSamples::fromStereo(shorter);
       },
       "track 0 holds 3999 frames of samples; the session has 4000"},
      {"a later track shorter than the first",
       [](SessionData& s) {
         // Frames and samples agree at 10 frames (20 doubles), yet the load is still refused.
         // Every track must hold the session's full length, not just its own declared one.
         s.Tracks[2].Frames = 10;
         s.Tracks[2].Samples = StemSamples::fromStereo(std::vector<double>(20, 0.0));
       },
       "track 2 holds 10 frames of samples; the session has 4000"},
      {"a negative length", [](SessionData& s) { s.Tracks[0].Frames = -4; },
       "track 0 has a negative length"},
  };
  // Each case starts from a fresh engine holding a one-track, 2000-frame session with gain 0.5 at
  // position 700. After the refusal those three values are checked unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    const SessionData loaded = makeNoiseSession(48000, 2000, 1);
    ASSERT_TRUE(engine.LoadSession(&loaded));
    ASSERT_TRUE(engine.SetGain(0, 0.5));
    ASSERT_TRUE(engine.Seek(700));
    SessionData spoilt = makeNoiseSession(48000, 4000, 3);
    c.spoil(spoilt);
    expectError(engine.LoadSession(&spoilt), c.message);
    const MixerState state = engine.State();
    EXPECT_EQ(state.Frames, 2000);
    EXPECT_EQ(state.Position, 700);
    ASSERT_EQ(state.Tracks.size(), 1u);
    EXPECT_EQ(state.Tracks[0].Gain, 0.5);
    EXPECT_TRUE(engine.Play());  // the loaded session still plays
    EXPECT_TRUE(engine.Stop());
  }

  // Refused before the output is opened, too.
  FakeOutput output;
  // With nothing loaded, a malformed session is rejected before the output factory is ever called,
  // and the engine stays not ready.
  Engine engine(std::stop_token{}, output.factory());
  SessionData spoilt = makeNoiseSession(48000, 4000, 1);
  spoilt.Tracks[0].Samples = nullptr;
  expectError(engine.LoadSession(&spoilt), "track 0 has no samples");
  EXPECT_EQ(output.factoryCalls(), 0);
  EXPECT_FALSE(engine.State().Ready);
}

// The first successful load fixes the output rate. A session at another rate is refused with both
// rates in the message, and the earlier gain, mute and position survive. The count of one context
// shows no second output was opened.
TEST(EngineLoad, AnotherRateIsRefusedWithBothRatesAndNothingChanges) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData first = makeNoiseSession(44100, 4000, 2);
  ASSERT_TRUE(engine.LoadSession(&first));
  ASSERT_TRUE(engine.SetGain(1, 0.25));
  ASSERT_TRUE(engine.SetMute(0, true));
  ASSERT_TRUE(engine.Seek(1234));
  const SessionData other = makeNoiseSession(48000, 4000, 3);
  expectError(engine.LoadSession(&other),
              "current output is locked to 44100 Hz; restart the app to load 48000 Hz stems");
  const MixerState state = engine.State();
  EXPECT_EQ(state.SampleRate, 44100);
  EXPECT_EQ(state.Position, 1234);
  ASSERT_EQ(state.Tracks.size(), 2u);
  EXPECT_TRUE(state.Tracks[0].Muted);
  EXPECT_EQ(state.Tracks[1].Gain, 0.25);
  EXPECT_EQ(output.contextsCreated(), 1);
}

// Each case injects one failure: when the context is created, from the context, or from the
// player. Each error comes back with its own prefix, and the engine stays unready, so Play is
// refused.
TEST(EngineLoad, OutputFailuresAreReportedAndTheNextLoadTriesAgain) {
  struct Case {
    const char* name;
    FakeOutputConfig config;
    std::string message;
  };
  const Case cases[] = {
      {"context cannot be created",
       {.createError = support::Error("no device")},
       "create audio output context: no device"},
      {"context reports an error",
       {.contextError = support::Error("device busy")},
       "audio output error: device busy"},
      {"player reports an error",
       {.playerError = support::Error("underrun")},
       "audio player error: underrun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output(c.config);
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(44100, 3000, 1);
    const support::Status failed = engine.LoadSession(&session);
    expectError(failed, c.message);
    // The wrapped error keeps the double's original error as its cause.
    ASSERT_NE(failed.error().cause(), nullptr);  // the cause stays reachable
    EXPECT_FALSE(engine.State().Ready);
    expectError(engine.Play(), "load stems before playback");

    // Clearing the injected failure lets the retry succeed. Two factory calls show that the failed
    // load and the retry each built a context, and the accepted 48000 Hz rate shows the failed
    // attempt locked no rate.
    output.configure({});
    // Another rate is fine: the failed attempt fixed nothing.
    const SessionData retry = makeNoiseSession(48000, 3000, 1);
    ASSERT_TRUE(engine.LoadSession(&retry));
    EXPECT_EQ(output.factoryCalls(), 2);
    EXPECT_EQ(engine.State().SampleRate, 48000);
  }
}

// Gains are stored exactly as given, including zero, negative and large values, with no clamping.
// Mute on one track leaves the other unmuted.
TEST(EngineLoad, MuteAndGainArePublishedUnchecked) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 3000, 2);
  ASSERT_TRUE(engine.LoadSession(&session));
  for (double gain : {0.0, -1.0, 10.0, 2.5}) {
    ASSERT_TRUE(engine.SetGain(1, gain));
    EXPECT_EQ(engine.State().Tracks[1].Gain, gain);
  }
  ASSERT_TRUE(engine.SetMute(0, true));
  EXPECT_TRUE(engine.State().Tracks[0].Muted);
  EXPECT_FALSE(engine.State().Tracks[1].Muted);
}

// Before any load, every ID is unknown. After it, out-of-range and negative IDs are reported as
// given, and no track's mute or gain moves.
TEST(EngineLoad, UnknownTrackChangesNothing) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  expectError(engine.SetMute(0, true), "track 0 not found");  // nothing loaded
  const SessionData session = makeNoiseSession(44100, 3000, 2);
  ASSERT_TRUE(engine.LoadSession(&session));
  expectError(engine.SetMute(7, true), "track 7 not found");
  expectError(engine.SetGain(-3, 0.5), "track -3 not found");
  for (const TrackState& track : engine.State().Tracks) {
    EXPECT_FALSE(track.Muted);
    EXPECT_EQ(track.Gain, 1.0);
  }
}

// State returns a value copy. Later gain and seek commands change the engine, but the copy taken
// before them still shows gain 1.0 and position 0.
TEST(EngineLoad, StateCopiesAreNotChangedByLaterCommands) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 3000, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  const MixerState before = engine.State();
  ASSERT_TRUE(engine.SetGain(0, 0.5));
  ASSERT_TRUE(engine.Seek(10));
  EXPECT_EQ(before.Tracks[0].Gain, 1.0);
  EXPECT_EQ(before.Position, 0);
}

// ExportSnapshot succeeds even with nothing loaded and returns an empty snapshot (rate 0, 0
// frames, no tracks).
TEST(EngineLoad, ExportSnapshotCarriesTheSettingsAndSharesTheSamples) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  auto empty = engine.ExportSnapshot();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->SampleRate, 0);
  EXPECT_EQ(empty->Frames, 0);
  EXPECT_TRUE(empty->Tracks.empty());

  const SessionData session = makeNoiseSession(48000, 3000, 2);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetGain(1, 0.75));
  ASSERT_TRUE(engine.SetMute(0, true));
  ASSERT_TRUE(engine.SetMidPeak(1, 1000, 6, 1));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->SampleRate, 48000);
  EXPECT_EQ(snapshot->Frames, 3000);
  ASSERT_EQ(snapshot->Tracks.size(), 2u);
  EXPECT_TRUE(snapshot->Tracks[0].Settings.Muted);
  EXPECT_EQ(snapshot->Tracks[1].Settings.Gain, 0.75);
  // Comparing the pointers shows the snapshot refers to the session's own sample buffer instead of
  // holding a copy.
  EXPECT_EQ(snapshot->Tracks[1].Samples.get(), session.Tracks[1].Samples.get());
  Biquad expected;
  expected.SetPeaking(48000, 1000, 6, 1);
  // Both channel sections carry the designed peaking coefficients. The check samples b0 on the
  // left section and a2 on the right one.
  EXPECT_EQ(snapshot->Tracks[1].MidPeak.b0, expected.b0);
  EXPECT_EQ(snapshot->Tracks[1].midPeakRight.a2, expected.a2);
  EXPECT_TRUE(snapshot->Tracks[1].LowShelf.IsBypass());
}

TEST(EngineLoad, LoadWhilePlayingLeavesTheTransportStopped) {
  // With no bytes consumed, the first chunk is never heard and the ring stays full. That holds the
  // transport in playback so the load below lands while it plays.
  FakeOutput output({.playLimitBytes = 0});  // never consumes: playback runs until told
  Engine engine(std::stop_token{}, output.factory());
  const SessionData first = makeNoiseSession(44100, 100000, 1);
  ASSERT_TRUE(engine.LoadSession(&first));
  ASSERT_TRUE(engine.Seek(500));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());  // its one pull is done: the ring fills for good
  ASSERT_TRUE(output.waitSourceFull(Engine::kStreamCapacityBytes));
  const SessionData second = makeNoiseSession(44100, 50000, 2);
  // A load during playback must stop the transport, rewind to 0 and empty the queued source.
  // Otherwise audio mixed from the first session would still be heard after the switch.
  ASSERT_TRUE(engine.LoadSession(&second));
  const MixerState state = engine.State();
  EXPECT_FALSE(state.Playing);
  EXPECT_EQ(state.Position, 0);
  EXPECT_EQ(state.Frames, 50000);
  EXPECT_EQ(output.sourceUsed(), 0);  // the queued audio of the old session is gone
  // Play works straight away on the new session after the forced stop.
  ASSERT_TRUE(engine.Play());
  EXPECT_TRUE(engine.State().Playing);
}

}  // namespace
}  // namespace corvane::audioengine
