// Transport, output step and audible position of the engine, against the sound-output
// double. Where the audio itself is checked, what the double played is compared with the
// same mix rendered here straight from the track and master stages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stop_token>
#include <thread>

#include "audioengine/dsp/mixing.h"
#include "audioengine/engine.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "support/log.h"

namespace corvane::audioengine {
namespace {

using testing::FakeOutput;
using testing::FakePace;
using testing::makeNoiseSession;
using testing::makeSession;
using testing::waitStopped;

using Bytes = std::vector<std::uint8_t>;

// A command that changes nothing but republishes the position exactly (between steps);
// exact for the caller only while the loop mixes nothing more (idle, or the ring full).
std::int64_t probePosition(Engine& engine) {
  EXPECT_TRUE(engine.SetMute(0, false));
  return engine.State().Position;
}

struct Sections {
  Biquad low, mid, high, lowR, midR, highR;
};

Sections sectionsOf(const ExportTrack& track) {
  return {track.LowShelf,      track.MidPeak,      track.HighShelf,
          track.lowShelfRight, track.midPeakRight, track.highShelfRight};
}

// Mixes frames [from, from + frames) of each track into `mix` chunk by chunk, as the
// engine's loop does (the track stage may act at chunk boundaries).
void mixInChunks(std::vector<double>& mix, const StemData& stem, Sections& s, double gain,
                 std::int64_t from, std::int64_t frames) {
  for (std::int64_t done = 0; done < frames; done += Engine::kChunkFrames) {
    const auto n = static_cast<std::size_t>(2 * std::min(Engine::kChunkFrames, frames - done));
    std::vector<double> source(n);
    stem.Samples->decode(from + done, static_cast<std::int64_t>(n / 2), source.data());
    mixTrackSamples(std::span<double>(mix).subspan(static_cast<std::size_t>(2 * done), n), source,
                    s.low, s.mid, s.high, gain, s.lowR, s.midR, s.highR);
  }
}

Bytes toBytes(const std::vector<double>& mix) {
  Bytes out;
  for (double v : mix) {
    const auto sample = static_cast<std::uint16_t>(floatToPCM16(v));
    out.push_back(static_cast<std::uint8_t>(sample & 0xff));
    out.push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  return out;
}

// The master-stage bytes of one track's frames [from, from + frames), run through
// `sections` (which advance), little-endian interleaved.
Bytes render(const StemData& stem, Sections& s, double gain, std::int64_t from,
             std::int64_t frames) {
  std::vector<double> mix(static_cast<std::size_t>(2 * frames), 0.0);
  mixInChunks(mix, stem, s, gain, from, frames);
  return toBytes(mix);
}

// The played bytes must be a prefix of `expected`, and a meaningful one.
void expectPrefix(const Bytes& played, const Bytes& expected) {
  ASSERT_GE(played.size(), 16u * 1024) << "too little was played to compare";
  ASSERT_LE(played.size(), expected.size());
  const auto mismatch = std::mismatch(played.begin(), played.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == played.end())
      << "first difference at byte " << (mismatch.first - played.begin()) << " of "
      << played.size();
}

TEST(EngineTransport, StateTable) {
  // The double plays 3000 frames and then hangs: the audible position is then exact.
  FakeOutput output({.playLimitBytes = 3000 * 4});
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 100000;
  const SessionData session = makeNoiseSession(44100, frames, 1);

  for (auto status : {engine.Play(), engine.Pause(), engine.Seek(5)}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "load stems before playback");
  }
  EXPECT_TRUE(engine.Stop());  // succeeds without a session

  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());
  EXPECT_EQ(output.starts(), 1);

  struct Step {
    const char* name;
    std::function<support::Status()> command;
    bool playing;
    std::int64_t position;
  };
  const Step steps[] = {
      {"playing: the audible position", [] { return support::Status{}; }, true, 3000},
      {"pause keeps the audible position", [&] { return engine.Pause(); }, false, 3000},
      {"play continues from it", [&] { return engine.Play(); }, true, 3000},
      {"seek while playing resumes at the target", [&] { return engine.Seek(5000); }, true, 5000},
      {"seek to the end while playing goes idle", [&] { return engine.Seek(frames); }, false,
       frames},
      {"play at the end starts from 0", [&] { return engine.Play(); }, true, 0},
      {"stop", [&] { return engine.Stop(); }, false, 0},
      {"seek below 0 goes to 0", [&] { return engine.Seek(-5); }, false, 0},
      {"seek past the end goes to the end", [&] { return engine.Seek(frames + 99); }, false,
       frames},
      {"seek while idle stays idle", [&] { return engine.Seek(777); }, false, 777},
      {"seek to the end while idle", [&] { return engine.Seek(frames); }, false, frames},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.command());
    EXPECT_EQ(engine.State().Playing, step.playing);
    // While playing, let the loop fill the ring first: it publishes after every chunk.
    if (step.playing) {
      ASSERT_TRUE(output.waitSourceFull(Engine::kStreamCapacityBytes));
    }
    EXPECT_EQ(probePosition(engine), step.position);
  }
}

TEST(EngineTransport, PositionIsTheMixingPositionMinusWhatIsQueued) {
  FakeOutput output({.playLimitBytes = 0});  // started, but never plays anything
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(48000, 200000, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Seek(10000));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());  // its one pull is done: the ring fills for good
  ASSERT_TRUE(output.waitSourceFull(Engine::kStreamCapacityBytes));
  // Mixed: 8 chunks in the ring and 2 in the player's buffer; nothing heard. The last
  // publication, made just before its chunk was queued, is one chunk ahead.
  EXPECT_EQ(engine.State().Position, 10000 + Engine::kChunkFrames);
  EXPECT_EQ(probePosition(engine), 10000);
  ASSERT_TRUE(engine.Pause());
  EXPECT_EQ(engine.State().Position, 10000);
  EXPECT_EQ(output.sourceUsed(), 0);
}

TEST(EngineTransport, EndOfSessionReturnsToZeroAndDropsTheQueuedAudio) {
  // Paced in real time, so the loop is well ahead of what is heard when it runs out.
  FakeOutput output({.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 30 * 1024 + 100;
  const SessionData session = makeNoiseSession(44100, frames, 2);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));
  const MixerState state = engine.State();
  EXPECT_EQ(state.Position, 0);
  EXPECT_EQ(output.starts(), 1);
  // The ring held about 7 chunks when the last one had been mixed; none of it is played.
  EXPECT_LT(output.playedBytes(), frames * 4 - 2 * Engine::kChunkBytes);
  EXPECT_EQ(output.sourceUsed(), 0);
}

TEST(EngineTransport, SessionShorterThanTheStartThresholdIsNeverStarted) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 1500, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));
  EXPECT_EQ(engine.State().Position, 0);
  EXPECT_EQ(output.starts(), 0);
  EXPECT_EQ(output.playedBytes(), 0);
}

TEST(EngineTransport, PlayerWithoutABufferSizeStartsAtTwoChunks) {
  FakeOutput output({.canSetBufferSize = false, .playLimitBytes = 0});
  Engine engine(std::stop_token{}, output.factory());
  const SessionData session = makeNoiseSession(44100, 100000, 1);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitStalled());  // its one pull is done: the ring fills for good
  ASSERT_TRUE(output.waitSourceFull(Engine::kStreamCapacityBytes));
  EXPECT_EQ(output.starts(), 1);
}

TEST(EngineTransport, ChunkBytesAreLittleEndianMasterStageValues) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  // Left 1.0 (16422 = 0x4026), right NaN (0).
  const SessionData session = makeSession(
      44100, 30 * 1024, 1, [](int, std::int64_t, int c) { return c == 0 ? 1.0 : std::nan(""); });
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));
  const Bytes played = output.takePlayed();
  ASSERT_GE(played.size(), 4096u);
  ASSERT_EQ(played.size() % 4, 0u);
  for (std::size_t i = 0; i < played.size(); i += 4) {
    ASSERT_EQ(played[i], 0x26) << i;
    ASSERT_EQ(played[i + 1], 0x40) << i;
    ASSERT_EQ(played[i + 2], 0) << i;
    ASSERT_EQ(played[i + 3], 0) << i;
  }
}

TEST(EngineTransport, PlaybackFromZeroIsTheMixOfTheTracks) {
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  const std::int64_t frames = 40 * 1024;
  const SessionData session = makeNoiseSession(48000, frames, 2, 0.3);
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.SetLowShelf(0, 120, 6, 0.7));
  ASSERT_TRUE(engine.SetGain(1, 0.5));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine));

  Sections first = sectionsOf(snapshot->Tracks[0]);
  Sections second = sectionsOf(snapshot->Tracks[1]);
  // Both tracks summed in track order, per sample, as the engine mixes.
  std::vector<double> mix(static_cast<std::size_t>(2 * frames), 0.0);
  mixInChunks(mix, session.Tracks[0], first, 1.0, 0, frames);
  mixInChunks(mix, session.Tracks[1], second, 0.5, 0, frames);
  expectPrefix(output.takePlayed(), toBytes(mix));
}

// Muted and zero-gain tracks are skipped whole: their filter memory stays where it was.
// The track plays through once (its shelf builds up memory), is silenced and played again
// from frame 1 (a start that keeps the memory) and stopped early, and is then played a
// third time from frame 1: that run must continue from the memory the first run left.
// (Had the silenced run advanced the filters, they would hold the state of an earlier
// point of the signal.)
TEST(EngineTransport, SilencedTracksKeepTheirFilterMemory) {
  struct Case {
    const char* name;
    std::function<support::Status(Engine&)> silence, restore;
  };
  const Case cases[] = {
      {"muted", [](Engine& e) { return e.SetMute(0, true); },
       [](Engine& e) { return e.SetMute(0, false); }},
      {"gain 0", [](Engine& e) { return e.SetGain(0, 0); },
       [](Engine& e) { return e.SetGain(0, 1); }},
  };
  const std::int64_t frames = 200 * 1024;
  const SessionData session = makeNoiseSession(44100, frames, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    ASSERT_TRUE(engine.LoadSession(&session));
    ASSERT_TRUE(engine.SetLowShelf(0, 200, 12, 0.7));
    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);

    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(waitStopped(engine));
    ASSERT_TRUE(c.silence(engine));
    ASSERT_TRUE(engine.Seek(1));
    // Counted before Play: the output may take the whole silenced run before a count
    // taken after it.
    const auto before = output.playedBytes();
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(output.waitPlayedAtLeast(before + 4096));
    ASSERT_TRUE(engine.Stop());
    ASSERT_TRUE(c.restore(engine));
    ASSERT_TRUE(engine.Seek(1));
    output.takePlayed();
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(waitStopped(engine));

    Sections kept = sectionsOf(snapshot->Tracks[0]);
    render(session.Tracks[0], kept, 1.0, 0, frames);  // the first run's memory
    expectPrefix(output.takePlayed(), render(session.Tracks[0], kept, 1.0, 1, frames - 1));
  }
}

// Starting from frame 0 clears the memory of every section of every track; starting
// anywhere else keeps it.
TEST(EngineTransport, StartsFromZeroClearTheFilterMemory) {
  struct Case {
    const char* name;
    std::int64_t seekTo;  // -1: no seek, play from where the last run left (0)
    bool cleared;
  };
  const Case cases[] = {
      {"play from 0 after the end", -1, true},
      {"seek to 0", 0, true},
      {"seek to 1", 1, false},
  };
  constexpr int kTracks = 3;
  const std::int64_t frames = 40 * 1024;
  const SessionData session = makeNoiseSession(44100, frames, kTracks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    ASSERT_TRUE(engine.LoadSession(&session));
    for (std::int64_t t = 0; t < kTracks; ++t) {
      ASSERT_TRUE(engine.SetLowShelf(t, 200 + 20 * t, 12, 0.7));
      ASSERT_TRUE(engine.SetMidPeak(t, 800, -9 + t, 2));
      ASSERT_TRUE(engine.SetHighShelf(t, 6000, 5 - t, 0.7));
    }
    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(waitStopped(engine));
    if (c.seekTo >= 0) {
      ASSERT_TRUE(engine.Seek(c.seekTo));
    }
    output.takePlayed();
    ASSERT_TRUE(engine.Play());
    ASSERT_TRUE(waitStopped(engine));

    const std::int64_t from = c.seekTo > 0 ? c.seekTo : 0;
    std::vector<double> mix(static_cast<std::size_t>(2 * (frames - from)), 0.0);
    for (int t = 0; t < kTracks; ++t) {
      Sections sections = sectionsOf(snapshot->Tracks[t]);
      // Kept memory: where the first run, through the whole session, left each track.
      if (!c.cleared) render(session.Tracks[t], sections, 1.0, 0, frames);
      mixInChunks(mix, session.Tracks[t], sections, 1.0, from, frames - from);
    }
    expectPrefix(output.takePlayed(), toBytes(mix));
  }
}

// The double plays at once whatever it pulls, so it spends its time waiting in Read on an
// empty ring: every halt below comes while it waits, or while a read is on its way back.
// What is heard across the halts must be the mix without a gap or a repeat: a pause
// resumes from the frame that was heard last, and a seek from its target.
TEST(EngineTransport, HaltsWhileThePlayerWaitsInReadLoseNothing) {
  const std::int64_t frames = 2000 * 1024;
  const SessionData session = makeNoiseSession(44100, frames, 1);
  Sections flat;
  const Bytes mix = render(session.Tracks[0], flat, 1.0, 0, frames);
  const auto frameBytes = [&](std::int64_t frame) { return mix.begin() + 4 * frame; };

  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  Bytes heard;
  int rounds = 0;
  // Rounds until half the session is heard (the double plays far faster than real time).
  for (; engine.State().Position < frames / 2; ++rounds) {
    SCOPED_TRACE(rounds);
    ASSERT_TRUE(output.waitPlayedAtLeast(output.playedBytes() + 4 * Engine::kChunkBytes));
    ASSERT_TRUE(engine.Pause());
    const Bytes played = output.takePlayed();
    heard.insert(heard.end(), played.begin(), played.end());
    // Everything played so far is the mix up to the paused position, and nothing more.
    ASSERT_EQ(static_cast<std::int64_t>(heard.size()), 4 * engine.State().Position);
    ASSERT_TRUE(std::equal(heard.begin(), heard.end(), mix.begin()))
        << "the audio heard has a gap or a repeat";
    ASSERT_TRUE(engine.Play());
  }
  EXPECT_GE(rounds, 10);
  // A seek while the player waits: what is played from the last resume on is the mix from
  // the paused position up to some frame, then the mix from the target on.
  const auto resumed = static_cast<std::int64_t>(heard.size() / 4);
  const std::int64_t target = frames / 2 + 77;
  ASSERT_TRUE(output.waitPlayedAtLeast(output.playedBytes() + 4 * Engine::kChunkBytes));
  ASSERT_TRUE(engine.Seek(target));
  ASSERT_TRUE(output.waitPlayedAtLeast(output.playedBytes() + 8 * Engine::kChunkBytes));
  ASSERT_TRUE(engine.Stop());
  const Bytes played = output.takePlayed();
  const auto beforeSeek =
      std::mismatch(played.begin(), played.end(), frameBytes(resumed), mix.end()).first;
  const auto splitAt = (beforeSeek - played.begin()) / 4 * 4;
  ASSERT_GE(played.size() - splitAt, 4u * Engine::kChunkBytes);
  EXPECT_TRUE(std::equal(played.begin() + splitAt, played.end(), frameBytes(target)))
      << "the audio after the seek does not start at its target";
}

TEST(EngineTransport, PlayReportsTheOutputErrorsUnchangedAndStaysIdle) {
  struct Case {
    const char* name;
    std::optional<support::Error> contextError, playerError;
    std::string message;
  };
  const Case cases[] = {
      {"context", support::Error("device gone"), std::nullopt, "device gone"},
      {"player", std::nullopt, support::Error("player died"), "player died"},
      {"context first", support::Error("device gone"), support::Error("player died"),
       "device gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutput output;
    Engine engine(std::stop_token{}, output.factory());
    const SessionData session = makeNoiseSession(44100, 5000, 1);
    ASSERT_TRUE(engine.LoadSession(&session));
    output.failLater(c.contextError, c.playerError);
    const support::Status status = engine.Play();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_FALSE(engine.State().Playing);
  }
}

}  // namespace
}  // namespace corvane::audioengine
