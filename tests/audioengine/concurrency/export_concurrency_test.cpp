// The export beside the engine's other threads: a snapshot sees every command handled
// before it, whichever thread posted it, and rendering a snapshot leaves a playing engine
// undisturbed. Also run under TSan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stop_token>
#include <thread>

#include "audioengine/engine.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/session/stem_stream.h"
#include "audioengine/wav/wav_reader.h"
#include "audioengine/wav/wav_writer.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::FakeOutput;
using testing::FakePace;
using testing::makeNoiseSession;
using testing::TempDir;

// A gain set on one thread, a snapshot taken on another right after the setter's reply:
// the snapshot carries that gain, round after round, while the transport plays.
TEST(ExportConcurrency, SnapshotAfterAGainChangeFromAnotherThreadCarriesIt) {
  // A minute of sound at a low rate: long enough to be still playing after the rounds on a
  // loaded machine under TSan, small enough to hold.
  const SessionData session = makeNoiseSession(8000, 8000 * 60, 3);
  FakeOutput output({.pace = FakePace::Clock, .capture = false});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  ASSERT_TRUE(engine.Play());
  for (int round = 0; round < 100; ++round) {
    const double gain = 0.01 * round - 0.3;
    const std::int64_t track = round % 3;
    std::latch replied(1);
    std::jthread setter([&] {
      EXPECT_TRUE(engine.SetGain(track, gain));
      replied.count_down();
    });
    replied.wait();
    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->Tracks[track].Settings.Gain, gain) << "round " << round;
  }
  EXPECT_TRUE(engine.State().Playing);
}

// Rendering on this thread while the engine plays in real time: the transport keeps
// playing and what it plays is the same mix, with no break in it.
TEST(ExportConcurrency, ExportDoesNotDisturbAPlayingEngine) {
  const std::int64_t frames = 2 * 44100;  // two seconds, ample for the export to finish first
  const SessionData session = makeNoiseSession(44100, frames, 3, 0.5);
  FakeOutput output({.pace = FakePace::Clock});
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  for (std::int64_t id = 0; id < 3; ++id) {
    ASSERT_TRUE(engine.SetLowShelf(id, 150, 6, 0.7));
    ASSERT_TRUE(engine.SetMidPeak(id, 1500, -5, 1));
    ASSERT_TRUE(engine.SetHighShelf(id, 9000, 4, 0.7));
  }
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(output.waitPlayedAtLeast(4 * 2048));
  // The load itself halts the output once; nothing after it may.
  const int pausesBefore = output.pauses(), resetsBefore = output.resets();

  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  TempDir dir;
  ASSERT_TRUE(WriteMixWAV(dir.file("while-playing.wav"), snapshot->SampleRate, snapshot->Frames,
                          snapshot->Tracks));
  const MixerState during = engine.State();
  EXPECT_TRUE(during.Playing);
  EXPECT_GT(during.Position, 0);
  EXPECT_EQ(output.pauses(), pausesBefore);
  EXPECT_EQ(output.resets(), resetsBefore);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine.State().Playing && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(engine.State().Playing);
  EXPECT_EQ(output.starts(), 1);
  const Bytes played = output.takePlayed();
  const Bytes file = testing::readBytes(dir.file("while-playing.wav"));
  ASSERT_EQ(file.size(), 44u + 4 * frames);
  ASSERT_GE(played.size(), static_cast<std::size_t>(frames * 4 / 2));
  ASSERT_LE(played.size(), file.size() - 44);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), file.begin() + 44));
}

// Two exports of one snapshot at once, each rendering on two threads of its own: they
// share only the read-only samples, so both files come out whole and alike.
TEST(ExportConcurrency, TwoExportsAtOnceOfOneSnapshot) {
  const std::int64_t frames = 5 * 16384 + 99;
  const SessionData session = makeNoiseSession(48000, frames, 3, 0.7);
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  for (std::int64_t id = 0; id < 3; ++id) ASSERT_TRUE(engine.SetMidPeak(id, 800 * (id + 1), 6, 2));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  TempDir dir;
  std::vector<support::Status> results(2);
  {
    std::jthread first(
        [&] { results[0] = WriteMixWAV(dir.file("a.wav"), 48000, frames, snapshot->Tracks); });
    std::jthread second(
        [&] { results[1] = WriteMixWAV(dir.file("b.wav"), 48000, frames, snapshot->Tracks); });
  }
  ASSERT_TRUE(results[0]);
  ASSERT_TRUE(results[1]);
  const Bytes a = testing::readBytes(dir.file("a.wav"));
  EXPECT_EQ(a.size(), 44u + 4 * frames);
  EXPECT_TRUE(a == testing::readBytes(dir.file("b.wav")));
}

// A streamed render reads and filters on two threads, and stops both when a stem read on
// the second thread is cut short midway: run under TSan as well.
TEST(ExportConcurrency, StreamedRenderOnTwoThreadsAndItsFailure) {
  const std::int64_t frames = 6 * 16384 + 5;
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<RenderTrack> tracks(3);
  for (int k = 0; k < 3; ++k) {
    Bytes data;
    std::uint32_t x = 3 + k;
    for (std::int64_t i = 0; i < 2 * frames; ++i) {
      x = x * 1664525u + 1013904223u;
      testing::putLE(data, x >> 16, 2);
    }
    paths.push_back(dir.file(std::to_string(k) + ".wav"));
    testing::writeBytes(paths.back(),
                        testing::WavBuilder().fmt(1, 2, 48000, 16).data(data).bytes());
    for (Biquad* b : {&tracks[k].MidPeak, &tracks[k].midPeakRight}) b->SetPeaking(48000, 900, 5, 1);
  }
  auto session = LoadSession(paths);
  ASSERT_TRUE(session);
  std::vector<ExportTrack> loaded(3);
  for (int k = 0; k < 3; ++k) {
    loaded[k].Samples = session->Tracks[k].Samples;
    loaded[k].MidPeak = tracks[k].MidPeak;
    loaded[k].midPeakRight = tracks[k].midPeakRight;
  }
  ASSERT_TRUE(WriteMixWAV(dir.file("loaded.wav"), 48000, frames, loaded));

  for (const bool cut : {false, true}) {
    auto streams = OpenStemStreams(paths);
    ASSERT_TRUE(streams);
    for (int k = 0; k < 3; ++k) tracks[k].Source = streams->Sources[k].get();
    bool done = false;
    auto status = renderMixWAV(dir.file("streamed.wav"), 48000, frames, tracks, [&](std::int64_t) {
      if (cut && !done) {
        done = true;
        ASSERT_EQ(::truncate(paths[0].c_str(), 44 + 4 * (frames - 100)), 0);
      }
    });
    if (!cut) {
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_TRUE(testing::readBytes(dir.file("streamed.wav")) ==
                  testing::readBytes(dir.file("loaded.wav")));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), paths[0] + " was cut short during the render");
    }
  }
}

// A long stem is read with a second thread faulting in its sample array while the first
// decodes into it: the stem comes out as one plain decoding pass gives it.
TEST(StemLoadConcurrency, LongStemDecodesAlongsideItsPrefaulter) {
  const std::int64_t frames = (1 << 18) + 12345;
  Bytes data;
  std::uint32_t x = 7;
  for (std::int64_t i = 0; i < 2 * frames; ++i) {
    x = x * 1664525u + 1013904223u;
    testing::putLE(data, x >> 16, 2);
  }
  TempDir dir;
  testing::writeBytes(dir.file("long.wav"),
                      testing::WavBuilder().fmt(1, 2, 44100, 16).data(data).bytes());
  auto session = LoadSession({dir.file("long.wav")});
  ASSERT_TRUE(session) << session.error().message();
  std::vector<double> want(2 * frames);
  ASSERT_TRUE(decodePCM(want, data, 2, 16));
  EXPECT_TRUE(session->Tracks[0].Samples->decoded() == want);
  EXPECT_EQ(session->Tracks[0].Waveform, buildWaveform(want, 256));
}

}  // namespace
}  // namespace corvane::audioengine
