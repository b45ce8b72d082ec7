// The export renders what playback plays: the bytes the engine's output step sends from
// frame 0 (in chunks of 1024 frames, captured by the sound-output double) equal the data
// of the exported file (rendered in blocks of 2048 frames on two threads).
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include "audioengine/engine.h"
#include "audioengine/mix_export.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::FakeOutput;
using testing::makeNoiseSession;
using testing::TempDir;
using testing::waitStopped;

TEST(ExportPlayback, ExportedDataIsWhatPlaybackPlays) {
  // Not a whole number of playback chunks or export blocks.
  const std::int64_t frames = 61 * 2048 + 777;
  const SessionData session = makeNoiseSession(44100, frames, 4, 0.6);
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&session));
  for (std::int64_t id = 0; id < 4; ++id) {
    ASSERT_TRUE(engine.SetLowShelf(id, 90 + 40 * id, 8 - 4 * id, 0.7));
    ASSERT_TRUE(engine.SetMidPeak(id, 700 + 600 * id, 5 - 3 * id, 0.8 + 0.5 * id));
    ASSERT_TRUE(engine.SetHighShelf(id, 5000 + 2500 * id, -6 + 3 * id, 0.7));
    ASSERT_TRUE(engine.SetGain(id, 0.5 + 0.45 * id));
  }
  ASSERT_TRUE(engine.SetMute(2, true));

  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  TempDir dir;
  ASSERT_TRUE(
      WriteMixWAV(dir.file("mix.wav"), snapshot->SampleRate, snapshot->Frames, snapshot->Tracks));
  const Bytes file = testing::readBytes(dir.file("mix.wav"));
  ASSERT_EQ(file.size(), 44u + 4 * frames);
  const Bytes exported(file.begin() + 44, file.end());

  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(waitStopped(engine, std::chrono::seconds(30)));
  const Bytes played = output.takePlayed();
  testing::expectPlayedIsExportedStart(played, exported);
}

}  // namespace
}  // namespace corvane::audioengine
