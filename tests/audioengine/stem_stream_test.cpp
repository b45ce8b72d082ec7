// The streaming render against the loaded one: the same bytes for sessions of every
// input format, the loader's refusals word for word, and files that are cut short or
// change while they are rendered.
#include "audioengine/session/stem_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "audioengine/session/session_loader.h"
#include "audioengine/wav/wav_reader.h"
#include "audioengine/wav/wav_writer.h"
#include "fixtures/bad_wav_files.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::WavBuilder;

// Not a whole number of export blocks, of stream reads or of render batches.
constexpr std::int64_t kFrames = 3 * kStreamReadFrames + 2 * kExportBlockFrames + 13;

// A stem of a test: its file format and its settings in the mix.
struct TestStem {
  std::uint16_t tag, channels, bits;
  double gain;
  bool muted;
};

// A stem of noise in the given format, `frames` long at 48 kHz.
Bytes noiseStem(const TestStem& stem, std::int64_t frames, std::uint32_t seed) {
  Bytes data;
  for (std::int64_t i = 0; i < frames * stem.channels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (stem.tag == 3) {
      testing::putFloat32(data, static_cast<float>(static_cast<std::int32_t>(seed) * 0x1p-31));
    } else {
      testing::putLE(data, seed >> (32 - stem.bits), stem.bits / 8);
    }
  }
  return WavBuilder().fmt(stem.tag, stem.channels, 48000, stem.bits).data(data).bytes();
}

// Every band of both channels active, different for each track.
void equalise(Biquad& low, Biquad& mid, Biquad& high, int k) {
  low.SetLowShelf(48000, 80 + 25 * k, 6 - k, 0.7);
  mid.SetPeaking(48000, 600 + 400 * k, -5 + k, 0.7 + 0.2 * k);
  high.SetHighShelf(48000, 5000 + 1000 * k, 4 - k, 0.7);
}

std::vector<std::string> writeStems(const TempDir& dir, const std::vector<TestStem>& stems,
                                    std::int64_t frames) {
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < stems.size(); ++k) {
    paths.push_back(dir.file("stem" + std::to_string(k) + ".wav"));
    testing::writeBytes(paths.back(), noiseStem(stems[k], frames, 11 + 7 * k));
  }
  return paths;
}

// Renders the stems streamed, with the settings of `stems`.
support::Status renderStreamed(const std::vector<std::string>& paths,
                               const std::vector<TestStem>& stems, const std::string& out,
                               const ExportProgress& progress = {}) {
  auto streams = OpenStemStreams(paths);
  if (!streams) return support::fail(streams.error());
  std::vector<RenderTrack> tracks(stems.size());
  for (std::size_t k = 0; k < stems.size(); ++k) {
    RenderTrack& t = tracks[k];
    t.Source = streams->Sources[k].get();
    t.Gain = stems[k].gain;
    t.Muted = stems[k].muted;
    equalise(t.LowShelf, t.MidPeak, t.HighShelf, static_cast<int>(k));
    equalise(t.lowShelfRight, t.midPeakRight, t.highShelfRight, static_cast<int>(k));
  }
  return renderMixWAV(out, streams->SampleRate, streams->Frames, tracks, progress);
}

TEST(StemStream, StreamedRenderIsTheLoadedRender) {
  const std::vector<TestStem> stems = {
      {1, 1, 8, 0.9, false},  {1, 2, 8, 0.7, false},   {1, 1, 16, 1.2, false},
      {1, 2, 16, 0.8, false}, {1, 1, 24, 0.6, false},  {1, 2, 24, 1.1, false},
      {1, 2, 32, 0.5, true},  {1, 1, 32, -0.9, false}, {3, 2, 32, 0.0, false},
      {3, 1, 32, 1.3, false}, {3, 2, 32, 0.4, false},
  };
  TempDir dir;
  const auto paths = writeStems(dir, stems, kFrames);

  auto session = LoadSession(paths);
  ASSERT_TRUE(session) << session.error().message();
  std::vector<ExportTrack> loaded(stems.size());
  for (std::size_t k = 0; k < stems.size(); ++k) {
    ExportTrack& t = loaded[k];
    t.Samples = session->Tracks[k].Samples;
    t.Settings.Gain = stems[k].gain;
    t.Settings.Muted = stems[k].muted;
    equalise(t.LowShelf, t.MidPeak, t.HighShelf, static_cast<int>(k));
    equalise(t.lowShelfRight, t.midPeakRight, t.highShelfRight, static_cast<int>(k));
  }
  ASSERT_TRUE(WriteMixWAV(dir.file("loaded.wav"), 48000, kFrames, loaded));
  ASSERT_TRUE(renderStreamed(paths, stems, dir.file("streamed.wav")));
  const Bytes want = testing::readBytes(dir.file("loaded.wav"));
  ASSERT_EQ(want.size(), 44u + 4 * kFrames);
  EXPECT_TRUE(testing::readBytes(dir.file("streamed.wav")) == want);

  // One audible track renders on one thread; the same bytes as its loaded render.
  std::vector<TestStem> alone = stems;
  for (std::size_t k = 1; k < alone.size(); ++k) alone[k].muted = true;
  for (std::size_t k = 1; k < loaded.size(); ++k) loaded[k].Settings.Muted = true;
  ASSERT_TRUE(WriteMixWAV(dir.file("loaded1.wav"), 48000, kFrames, loaded));
  ASSERT_TRUE(renderStreamed(paths, alone, dir.file("streamed1.wav")));
  EXPECT_TRUE(testing::readBytes(dir.file("streamed1.wav")) ==
              testing::readBytes(dir.file("loaded1.wav")));
}

// The streams refuse what the loader refuses, with its words: the reader's table of bad
// files, files that cannot be read, and stems that do not match the first.
TEST(StemStream, RefusesWhatTheLoaderRefusesInItsWords) {
  TempDir dir;
  const std::string good = dir.file("good.wav");
  testing::writeBytes(good, testing::pcmWav(2, 44100, 16, std::vector<std::int64_t>(20, 5)));
  auto same = [&](const std::vector<std::string>& paths, const char* name) {
    auto loaded = LoadSession(paths);
    auto streamed = OpenStemStreams(paths);
    ASSERT_FALSE(loaded) << name;
    ASSERT_FALSE(streamed) << name;
    EXPECT_EQ(streamed.error().message(), loaded.error().message()) << name;
  };
  for (const auto& c : testing::badWavFiles()) {
    const std::string path = dir.file("bad.wav");
    testing::writeBytes(path, c.file);
    same({good, path}, c.name);
    auto streamed = OpenStemStreams({path});
    ASSERT_FALSE(streamed) << c.name;
    EXPECT_EQ(streamed.error().message(), testing::withPath(c.message, path)) << c.name;
  }
  testing::writeBytes(dir.file("Fast.wav"),
                      testing::pcmWav(2, 48000, 16, std::vector<std::int64_t>(20, 5)));
  testing::writeBytes(dir.file("Short.wav"),
                      testing::pcmWav(2, 44100, 16, std::vector<std::int64_t>(18, 5)));
  same({good, dir.file("Fast.wav"), dir.file("missing.wav")}, "sample rate");
  same({good, dir.file("Short.wav")}, "length");
  same({good, dir.file("missing.wav")}, "missing");
  same({good, dir.path()}, "directory");
  same({good, "/dev/zero"}, "device");
  same({}, "no stems");
}

// A stem without a size of its own (a pipe) is loaded whole and renders as any other.
TEST(StemStream, PipeIsLoadedWholeAndRendersTheSame) {
  const std::vector<TestStem> stems = {{1, 2, 16, 0.8, false}, {1, 1, 24, 1.1, false}};
  const std::int64_t frames = 20000;
  TempDir dir;
  const auto paths = writeStems(dir, stems, frames);
  ASSERT_TRUE(renderStreamed(paths, stems, dir.file("files.wav")));
  const std::string pipe = dir.file("pipe.wav");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const Bytes second = testing::readBytes(paths[1]);
  std::jthread writer([&] { testing::writeBytes(pipe, second); });
  ASSERT_TRUE(renderStreamed({paths[0], pipe}, stems, dir.file("pipe-out.wav")));
  EXPECT_TRUE(testing::readBytes(dir.file("pipe-out.wav")) ==
              testing::readBytes(dir.file("files.wav")));
}

// A stem cut short, or rewritten, after the render has begun: a clear error naming it, the
// render stops (both threads), and the partial file stays.
TEST(StemStream, StemCutShortOrChangedDuringTheRender) {
  const std::vector<TestStem> stems = {
      {1, 2, 24, 0.8, false}, {1, 2, 24, 0.9, false}, {1, 2, 16, 0.7, false}};
  const std::int64_t frames = 400000;
  struct Case {
    const char* name;
    std::size_t stem;
    bool truncate;
    const char* message;
  };
  for (const Case& c : {Case{"first stem cut short", 0, true, " was cut short during the render"},
                        Case{"last stem cut short", 2, true, " was cut short during the render"},
                        Case{"stem rewritten", 1, false, " changed during the render"}}) {
    TempDir dir;
    const auto paths = writeStems(dir, stems, frames);
    const std::string victim = paths[c.stem];
    bool done = false;
    auto status = renderStreamed(paths, stems, dir.file("out.wav"), [&](std::int64_t) {
      if (done) return;
      done = true;
      if (c.truncate) {
        ASSERT_EQ(::truncate(victim.c_str(), 44 + 6 * (frames / 2)), 0);
      } else {
        // Same length, other samples, and a modification time that differs for certain.
        const int fd = ::open(victim.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const Bytes zeros(4096, 0);
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 44 + 6 * (frames - 1000)), 4096);
        const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
      }
    });
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), victim + c.message) << c.name;
    struct stat out {};
    ASSERT_EQ(::stat(dir.file("out.wav").c_str(), &out), 0);
    EXPECT_GE(out.st_size, 44 + 4 * 16384) << c.name;
    EXPECT_LT(out.st_size, 44 + 4 * frames) << c.name;
  }
}

}  // namespace
}  // namespace corvane::audioengine
