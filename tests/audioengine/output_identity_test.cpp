// What is heard, what is exported and what the page is told stay the same bytes for every
// stem format and channel count: the digests below were taken from the program before the
// loaded stems were kept in their files' encoding, and any change to how samples are held
// or decoded must leave them as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <stop_token>
#include <string>
#include <vector>

#include "audioengine/engine.h"
#include "audioengine/mix_export.h"
#include "audioengine/session/session_loader.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::FakeOutput;
using testing::TempDir;

// More than one render batch (two render threads) and no whole number of chunks or blocks.
constexpr std::int64_t kFrames = 40003;

std::string digest(const Bytes& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

struct Format {
  const char* name;
  std::uint16_t tag, channels, bits;
  // The digests of the waveform overviews and of the exported file.
  const char* waveform;
  const char* exported;
};

// Noise over the whole range with both extremes, and for float samples values past full
// scale and a NaN, which the master stage clamps or silences.
Bytes stemData(const Format& format, std::uint32_t seed) {
  Bytes data;
  std::uint32_t x = seed;
  const std::int64_t samples = kFrames * format.channels;
  for (std::int64_t i = 0; i < samples; ++i) {
    x = x * 1664525u + 1013904223u;
    if (format.tag == 3) {
      float value = static_cast<std::int32_t>(x) * 0x1p-31f * 1.25f;
      if (i == 7) value = __builtin_nanf("");
      testing::putFloat32(data, value);
    } else {
      std::uint64_t value = x >> (32 - format.bits);
      if (i == 3) value = std::uint64_t{1} << (format.bits - 1);        // most negative
      if (i == 5) value = (std::uint64_t{1} << (format.bits - 1)) - 1;  // most positive
      if (format.bits == 8) value ^= 0x80;  // 8-bit samples are unsigned
      testing::putLE(data, value, format.bits / 8);
    }
  }
  return data;
}

std::string writeStem(const TempDir& dir, const Format& format, std::uint32_t seed) {
  const std::string path = dir.file(std::string(format.name) + ".wav");
  testing::WavBuilder()
      .fmt(format.tag, format.channels, 48000, format.bits)
      .data(stemData(format, seed))
      .writeTo(path);
  return path;
}

void shape(Engine& engine, std::int64_t tracks) {
  for (std::int64_t id = 0; id < tracks; ++id) {
    ASSERT_TRUE(engine.SetLowShelf(id, 90 + 10 * id, 6 - id, 0.7));
    ASSERT_TRUE(engine.SetMidPeak(id, 900 + 150 * id, 4 - id, 1.1));
    ASSERT_TRUE(engine.SetHighShelf(id, 7000 + 300 * id, -3 + id, 0.7));
    ASSERT_TRUE(engine.SetGain(id, 0.3 + 0.1 * id));
  }
}

struct Outputs {
  std::string waveform, exported;
};

// The played bytes are the start of the exported data: playback ends when its last chunk
// is mixed, and what is still queued then is dropped.
void expectPlayedIsExported(const Bytes& played, const Bytes& file) {
  ASSERT_GE(file.size(), 44u);
  testing::expectPlayedIsExportedStart(played, Bytes(file.begin() + 44, file.end()));
}

Outputs outputsOf(const std::vector<std::string>& paths) {
  Outputs outputs;
  auto session = LoadSession(paths);
  EXPECT_TRUE(session) << (session ? "" : session.error().message());
  if (!session) return outputs;
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  EXPECT_TRUE(engine.LoadSession(&*session));
  shape(engine, static_cast<std::int64_t>(paths.size()));
  Bytes peaks;
  for (const TrackState& track : engine.State().Tracks) {
    for (const double peak : *track.Waveform) {
      const auto bits = std::bit_cast<std::uint64_t>(peak);
      testing::putLE(peaks, bits, 8);
    }
  }
  outputs.waveform = digest(peaks);
  auto snapshot = engine.ExportSnapshot();
  EXPECT_TRUE(snapshot);
  TempDir out;
  EXPECT_TRUE(
      WriteMixWAV(out.file("mix.wav"), snapshot->SampleRate, snapshot->Frames, snapshot->Tracks));
  const Bytes file = testing::readBytes(out.file("mix.wav"));
  outputs.exported = digest(file);
  EXPECT_TRUE(engine.Play());
  EXPECT_TRUE(testing::waitStopped(engine));
  expectPlayedIsExported(output.takePlayed(), file);
  return outputs;
}

const Format kFormats[] = {
    {"pcm8_mono", 1, 1, 8, "fe23d221743a7c14", "acccd8481f2f604a"},
    {"pcm8_stereo", 1, 2, 8, "ad551b0b4cb85a6e", "ae408d4bbd7f33c1"},
    {"pcm16_mono", 1, 1, 16, "df8581d32410c274", "4f5b56b7bcd96726"},
    {"pcm16_stereo", 1, 2, 16, "c6156dc644f61404", "21da68716576312e"},
    {"pcm24_mono", 1, 1, 24, "cf893f47e6514d89", "8682382e2faa45c2"},
    {"pcm24_stereo", 1, 2, 24, "75600581e6df0767", "ee136b5b6998f8b5"},
    {"pcm32_mono", 1, 1, 32, "ed39ee869c41f789", "9b2b4d72d86527e2"},
    {"pcm32_stereo", 1, 2, 32, "87acf95c417b8a78", "3f69ccf4f0291b98"},
    {"float32_mono", 3, 1, 32, "cb1a925a0f98a6e9", "9078a5b9060cdf5a"},
    {"float32_stereo", 3, 2, 32, "cc1c3d5e291f267b", "7d5a9bc1a9c8ccbd"},
};

TEST(OutputIdentity, EveryFormatAndChannelCountGivesTheSameBytes) {
  TempDir dir;
  std::uint32_t seed = 11;
  for (const Format& format : kFormats) {
    const Outputs outputs = outputsOf({writeStem(dir, format, seed++)});
    EXPECT_EQ(outputs.waveform, format.waveform) << format.name;
    EXPECT_EQ(outputs.exported, format.exported) << format.name;
  }
}

TEST(OutputIdentity, ASessionOfEveryFormatGivesTheSameBytes) {
  TempDir dir;
  std::vector<std::string> paths;
  std::uint32_t seed = 101;
  for (const Format& format : kFormats) paths.push_back(writeStem(dir, format, seed++));
  const Outputs outputs = outputsOf(paths);
  EXPECT_EQ(outputs.waveform, "fe4fe1d25d2a1896");
  EXPECT_EQ(outputs.exported, "fb29d6da687d1447");
}

// The loaded samples are the program's own copy: stem files rewritten, cut short or
// deleted after loading change nothing that plays or exports.
TEST(OutputIdentity, StemFilesChangedAfterLoadingChangeNothing) {
  TempDir dir;
  std::vector<std::string> paths;
  std::uint32_t seed = 7;
  for (const Format& format : {kFormats[3], kFormats[5], kFormats[8]}) {
    paths.push_back(writeStem(dir, format, seed++));
  }
  auto session = LoadSession(paths);
  ASSERT_TRUE(session) << session.error().message();
  FakeOutput output;
  Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&*session));
  shape(engine, 3);
  auto exportNow = [&](const std::string& name) {
    auto snapshot = engine.ExportSnapshot();
    EXPECT_TRUE(snapshot);
    EXPECT_TRUE(
        WriteMixWAV(dir.file(name), snapshot->SampleRate, snapshot->Frames, snapshot->Tracks));
    return testing::readBytes(dir.file(name));
  };
  const Bytes before = exportNow("before.wav");

  testing::WavBuilder().fmt(1, 2, 48000, 16).data(Bytes(4 * kFrames, 0x55)).writeTo(paths[0]);
  ASSERT_EQ(::truncate(paths[1].c_str(), 100), 0);
  ASSERT_EQ(::unlink(paths[2].c_str()), 0);

  EXPECT_TRUE(exportNow("after.wav") == before);
  ASSERT_TRUE(engine.Play());
  ASSERT_TRUE(testing::waitStopped(engine));
  expectPlayedIsExported(output.takePlayed(), before);
}

}  // namespace
}  // namespace corvane::audioengine
