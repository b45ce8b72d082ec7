/*
 * Checks the mix writer against a one-thread reference: noise builds reproducible stereo stems,
 * equalisedTrack gives them gains and all six filters, and referenceData renders the same tracks
 * block by block with mixTrackSamples and floatToPCM16 into the bytes the data chunk must hold.
 * The tests cover the 44-byte header, silent mixes, truncation and file modes, reading by sox,
 * refusals before the file is opened, wrapped system errors, a file size limit that stops the
 * write part-way, progress reports and the writer's own 16-bit encoder. The last test drives
 * renderMixWAV directly with failure hooks and failing sources. It counts open descriptors and
 * threads to show that each failure closes the file and joins the second thread.
 */
#include "audioengine/wav/wav_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "audioengine/dsp/mixing.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::Bytes;
using testing::TempDir;

// Little-endian 32-bit read at `at`; the top byte is widened before its 24-bit shift so a byte of
// 128 or more does not land in the sign bit of an int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// 2 × frames interleaved values from a linear congruential step: the state read as a signed 32-bit
// number times 2^-31 lies in [-1, 1) before `scale`, and the same seed always gives the same
// samples, so stems can differ by seed alone.
SampleArray noise(std::int64_t frames, std::uint32_t seed, double scale) {
  auto samples = std::make_shared<std::vector<double>>(2 * frames);
  for (double& s : *samples) {
    seed = seed * 1664525u + 1013904223u;
    s = (static_cast<std::int32_t>(seed) * 0x1p-31) * scale;
  }
  return StemSamples::fromStereo(*samples);
}

// A track with all three bands of both channels active.
ExportTrack equalisedTrack(SampleArray samples, double gain, std::int64_t rate, double tilt) {
  ExportTrack track;
  track.Samples = std::move(samples);
  track.Settings.Gain = gain;
  // Left and right filters of each band get the same settings; tilt scales only the low shelf's
  // gain, so 1 gives +6 dB, -1 gives -6 dB and 0 a 0 dB shelf.
  for (Biquad* low : {&track.LowShelf, &track.lowShelfRight})
    low->SetLowShelf(rate, 120, 6 * tilt, 0);
  for (Biquad* mid : {&track.MidPeak, &track.midPeakRight}) mid->SetPeaking(rate, 1000, -4, 1.4);
  for (Biquad* high : {&track.HighShelf, &track.highShelfRight})
    high->SetHighShelf(rate, 8000, 3, 0);
  return track;
}

// The mix as one thread renders it: block by block, tracks added into one buffer.
Bytes referenceData(std::int64_t frames, std::vector<ExportTrack> tracks) {
  // `tracks` is taken by value, so the filters' state advances on copies: every call starts from
  // the filters as the caller built them, even after WriteMixWAV has run on the same vector.
  Bytes out;
  std::vector<double> mix(2 * kExportBlockFrames), source(2 * kExportBlockFrames);
  for (std::int64_t start = 0; start < frames; start += kExportBlockFrames) {
    // The last block is short when frames is not a multiple of kExportBlockFrames; n is the frame
    // count of this block.
    const std::int64_t n = std::min(kExportBlockFrames, frames - start);
    std::fill(mix.begin(), mix.end(), 0.0);
    for (ExportTrack& t : tracks) {
      // A muted or zero-gain track adds nothing and is neither decoded nor filtered.
      if (t.Settings.Muted || t.Settings.Gain == 0) continue;
      t.Samples->decode(start, n, source.data());
      // Both spans are cut to 2n values, so a short last block reads and adds only its own frames
      // and the stale tail of `source` is never mixed.
      mixTrackSamples(std::span(mix).first(2 * n), std::span(source).first(2 * n), t.LowShelf,
                      t.MidPeak, t.HighShelf, t.Settings.Gain, t.lowShelfRight, t.midPeakRight,
                      t.highShelfRight);
    }
    // Each mixed value becomes one 16-bit word, low byte first, so the result is the data chunk
    // alone at 4 bytes per stereo frame, with no header.
    for (std::int64_t i = 0; i < 2 * n; ++i)
      testing::putLE(out, static_cast<std::uint16_t>(floatToPCM16(mix[i])), 2);
  }
  return out;
}

// Reads each header field back: RIFF size 36 + data bytes, a 16-byte fmt chunk with tag 1, 2
// channels, the rate, byte rate 4 × rate, block size 4 and 16 bits, then the data size; 2049
// frames at 48000 Hz give a file of 44 + 8196 = 8240 bytes, RIFF size 8232 and byte rate 192000.
TEST(WriteMixWAV, HeaderFieldsAndLength) {
  struct Case {
    std::int64_t rate, frames;
  };
  TempDir dir;
  // A single frame, an odd count and a round count at three rates; every case writes over the same
  // mix.wav.
  for (const Case c : {Case{44100, 1}, Case{48000, 2049}, Case{8000, 4096}}) {
    const std::string path = dir.file("mix.wav");
    // One track with default settings and default-constructed filters, so the data is its noise
    // through those.
    std::vector<ExportTrack> tracks(1);
    tracks[0].Samples = noise(c.frames, 1, 0.5);
    ASSERT_TRUE(WriteMixWAV(path, c.rate, c.frames, tracks));
    const Bytes file = testing::readBytes(path);
    ASSERT_EQ(file.size(), 44u + 4 * c.frames);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(le32(file, 4), 36 + 4 * c.frames);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(file, 16), 16u);
    EXPECT_EQ(le16(file, 20), 1);
    EXPECT_EQ(le16(file, 22), 2);
    EXPECT_EQ(le32(file, 24), c.rate);
    EXPECT_EQ(le32(file, 28), 4 * c.rate);
    EXPECT_EQ(le16(file, 32), 4);
    EXPECT_EQ(le16(file, 34), 16);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(le32(file, 40), 4 * c.frames);
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), referenceData(c.frames, tracks));
  }
}

// Several batches, an odd number of audible tracks, a muted one and a silent one: the
// threads split the work, and the bytes are those of one thread adding track by track.
TEST(WriteMixWAV, MixEqualsOneThreadTrackByTrack) {
  // 5 × 16384 + 2049 = 83969 frames.
  const std::int64_t rate = 48000, frames = 5 * 16384 + 2049;
  std::vector<ExportTrack> tracks;
  tracks.push_back(equalisedTrack(noise(frames, 1, 0.9), 0.8, rate, 1));
  tracks.push_back(equalisedTrack(noise(frames, 2, 0.9), 1.7, rate, -1));
  tracks.push_back(equalisedTrack(noise(frames, 3, 0.9), 1.0, rate, 0.5));
  // Track 2 is muted and track 3 has gain 0, so neither may add anything to the mix.
  tracks.back().Settings.Muted = true;
  tracks.push_back(equalisedTrack(noise(frames, 4, 0.9), 0.0, rate, 0.5));
  // Noise at twice full scale under a gain of -1.3 pushes mixed values well past ±1, so the
  // conversion of large values is among the compared bytes too.
  tracks.push_back(equalisedTrack(noise(frames, 5, 2.0), -1.3, rate, 2));
  tracks.push_back(equalisedTrack(noise(frames, 6, 0.3), 2.0, rate, 0));
  TempDir dir;
  ASSERT_TRUE(WriteMixWAV(dir.file("a.wav"), rate, frames, tracks));
  const Bytes file = testing::readBytes(dir.file("a.wav"));
  // referenceData works on a copy, so it starts from the filters as built although WriteMixWAV has
  // already run on this vector.
  const Bytes want = referenceData(frames, tracks);
  ASSERT_EQ(file.size(), 44 + want.size());
  // Compared with == so a mismatch does not print both byte vectors of about 336000 bytes.
  EXPECT_TRUE(Bytes(file.begin() + 44, file.end()) == want);

  // The snapshot's sections are left as they were, so it exports the same file again.
  ASSERT_TRUE(WriteMixWAV(dir.file("b.wav"), rate, frames, tracks));
  EXPECT_TRUE(testing::readBytes(dir.file("b.wav")) == file);
}

// Silence from mutes and silence from zero gains each still give a data chunk of 4 × 3000 bytes,
// every byte zero.
TEST(WriteMixWAV, SilentMixesHaveTheirFullLength) {
  const std::int64_t frames = 3000;
  std::vector<ExportTrack> muted(2), zeroGain(2);
  // Pointers let the same setup and checks run over both vectors.
  for (auto* tracks : {&muted, &zeroGain}) {
    for (auto& t : *tracks) t.Samples = noise(frames, 9, 1.0);
  }
  for (auto& t : muted) t.Settings.Muted = true;
  for (auto& t : zeroGain) t.Settings.Gain = 0;
  TempDir dir;
  for (auto* tracks : {&muted, &zeroGain}) {
    ASSERT_TRUE(WriteMixWAV(dir.file("s.wav"), 44100, frames, *tracks));
    const Bytes file = testing::readBytes(dir.file("s.wav"));
    ASSERT_EQ(file.size(), 44u + 4 * frames);
    EXPECT_TRUE(std::all_of(file.begin() + 44, file.end(), [](auto b) { return b == 0; }));
  }
}

TEST(WriteMixWAV, TruncatesAnExistingFileAndHonoursTheUmask) {
  TempDir dir;
  const std::string path = dir.file("old.wav");
  // 100000 bytes of 0x55 are there first; a result of 48 bytes (44 + 4 for one frame) shows the
  // old file is cut to the new length, not written over in place.
  testing::writeBytes(path, Bytes(100000, 0x55));
  std::vector<ExportTrack> tracks(1);
  tracks[0].Samples = noise(1, 3, 0.1);
  ASSERT_TRUE(WriteMixWAV(path, 44100, 1, tracks));
  EXPECT_EQ(testing::readBytes(path).size(), 48u);

  // A new file's mode is 0666 with the umask's bits cleared: 022 gives 0644, 0 gives 0666 and 077
  // gives 0600.
  for (const mode_t mask : {022, 0, 077}) {
    const std::string fresh = dir.file("mode" + std::to_string(mask) + ".wav");
    // The umask belongs to the whole process, so it is put back right after the call and before
    // any assertion can end the test.
    const mode_t old = ::umask(mask);
    const auto status = WriteMixWAV(fresh, 44100, 1, tracks);
    ::umask(old);
    ASSERT_TRUE(status);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << mask;
  }
}

// Runs the external sox and soxi through the shell, so both must be on PATH.
TEST(WriteMixWAV, SoxReadsBackTheSameSamples) {
  const std::int64_t rate = 44100, frames = 10000;
  std::vector<ExportTrack> tracks;
  tracks.push_back(equalisedTrack(noise(frames, 7, 1.0), 1.2, rate, 1));
  tracks.push_back(equalisedTrack(noise(frames, 8, 1.0), 0.6, rate, -1));
  TempDir dir;
  const std::string wav = dir.file("mix.wav"), raw = dir.file("mix.raw");
  ASSERT_TRUE(WriteMixWAV(wav, rate, frames, tracks));
  // soxi prints rate, channels, bits and length in four separate runs; the shell's test compares
  // them joined by spaces, so the command exits 0 only if the header reads as 44100 Hz, 2
  // channels, 16 bits and 10000.
  const std::string info = "test \"$(soxi -r '" + wav + "') $(soxi -c '" + wav + "') $(soxi -b '" +
                           wav + "') $(soxi -s '" + wav + "')\" = '44100 2 16 10000'";
  EXPECT_EQ(std::system(info.c_str()), 0) << info;
  // sox converts the file to headerless signed 16-bit samples, which must equal the reference data
  // byte for byte.
  const std::string convert = "sox '" + wav + "' -t s16 '" + raw + "'";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  EXPECT_TRUE(testing::readBytes(raw) == referenceData(frames, tracks));
}

TEST(WriteMixWAV, RefusesBeforeTouchingTheFile) {
  struct Case {
    std::int64_t rate, frames;
    std::string message;
  };
  // Each case must fail with exactly its message; 36 + 4 × 1073741815 = 4294967296 is one more
  // than the 32-bit RIFF size can hold, while 1073741814 frames give 4294967292.
  const std::vector<Case> cases = {
      {0, 10, "invalid sample rate 0"},
      {-44100, 10, "invalid sample rate -44100"},
      {1073741824, 10, "invalid sample rate 1073741824"},  // its byte rate needs 33 bits
      {44100, 0, "invalid frame count 0"},
      {44100, -5, "invalid frame count -5"},
      {44100, 1073741815,
       "mix of 1073741815 frames is too long for a wav file (at most 1073741814)"},
      {44100, 11, "track 0 holds 10 frames, fewer than the mix's 11"},
  };
  // The one track holds 10 frames, so the 11-frame case asks for more than it has.
  std::vector<ExportTrack> tracks(1);
  tracks[0].Samples = noise(10, 3, 0.1);
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("never.wav");
    auto status = WriteMixWAV(path, c.rate, c.frames, tracks);
    ASSERT_FALSE(status) << c.message;
    EXPECT_EQ(status.error().message(), c.message);
    // Every refusal comes before the output is created, so no file exists afterwards.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.message;
  }
  // The longest mix passes these checks; it then stops at the short track.
  auto longest = WriteMixWAV(dir.file("never.wav"), 44100, kMaxExportFrames, tracks);
  ASSERT_FALSE(longest);
  // rfind at position 0 matches only at the start, so this checks that the message begins with
  // "track 0 holds".
  EXPECT_EQ(longest.error().message().rfind("track 0 holds", 0), 0u);
}

TEST(WriteMixWAV, SystemFailuresAreWrapped) {
  std::vector<ExportTrack> tracks(1);
  tracks[0].Samples = noise(5000, 3, 0.5);
  TempDir dir;

  // The missing directory makes creating the file fail; the message names the step before the
  // system's text, and cause() keeps the underlying error.
  auto create = WriteMixWAV(dir.file("no/such/dir.wav"), 44100, 5000, tracks);
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().message(), "create export file: no such file or directory");
  ASSERT_NE(create.error().cause(), nullptr);

  // /dev/full refuses even the header.
  auto full = WriteMixWAV("/dev/full", 44100, 5000, tracks);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "write wav header: no space left on device");
}

// A file size limit lets the header and some blocks through and stops the next: the file
// stays, with everything that was written. With several tracks the render runs on two
// threads, and the one ahead must stop too (the test would hang otherwise).
TEST(WriteMixWAV, FailedDataWriteLeavesThePartialFile) {
  struct Case {
    int tracks;
    std::int64_t frames, limit;
  };
  // The first two limits let the header, 8192 data bytes and 100 more through, the third reaches
  // just past 9 × 16384 frames, and the last stops one frame, 4 bytes, short of the whole file.
  for (const Case c :
       {Case{1, 5000, 44 + 8192 + 100}, Case{3, 300000, 44 + 8192 + 100},
        Case{3, 300000, 44 + 4 * 16384 * 9 + 8}, Case{2, 300000, 44 + 4 * 300000 - 4}}) {
    SCOPED_TRACE(std::to_string(c.tracks) + " tracks, limit " + std::to_string(c.limit));
    std::vector<ExportTrack> tracks;
    for (int t = 0; t < c.tracks; ++t) {
      tracks.push_back(equalisedTrack(noise(c.frames, 3 + t, 0.5), 0.5 + t, 44100, 1));
    }
    TempDir dir;
    const std::string path = dir.file("partial.wav");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of the signal
    // ending the test process.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; keeping the hard limit lets the old soft limit be set again.
    const rlimit small{static_cast<rlim_t>(c.limit), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Limit and handler are restored right after this call, before any assertion, so a failed case
    // does not leave them on for later tests.
    auto status = WriteMixWAV(path, 44100, c.frames, tracks);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "write wav data: file too large");
    const Bytes file = testing::readBytes(path);
    // Every write up to the limit stays, so the file is exactly `limit` bytes long.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(c.limit));
    EXPECT_EQ(le32(file, 40), 4u * c.frames);  // the header states the full length
    const Bytes want = referenceData(c.frames, tracks);
    // std::equal runs over the file's shorter data, so this checks that the file holds the mix's
    // beginning.
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), want.begin()));
  }
}

// Progress counts written frames: it never decreases and ends at the full 40000.
TEST(WriteMixWAV, ReportsProgressUpToTheEnd) {
  const std::int64_t frames = 40000;
  std::vector<ExportTrack> tracks(2);
  for (auto& t : tracks) t.Samples = noise(frames, 4, 0.5);
  std::vector<std::int64_t> seen;
  TempDir dir;
  ASSERT_TRUE(WriteMixWAV(dir.file("p.wav"), 44100, frames, tracks,
                          [&](std::int64_t written) { seen.push_back(written); }));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), frames);
}

// The writer's own conversion must give floatToPCM16's bits for every value: the halves
// of each rounding step and their neighbours, both sides of the knee's threshold, the
// limits, non-finite values and a spread of ordinary ones.
TEST(EncodePCM16, SameAsFloatToPCM16) {
  // Zeros of both signs, subnormals, ±1, huge values, infinities and NaNs of both signs, and ±2.5.
  std::vector<double> values = {0.0,    -0.0,     1e-310,    -1e-310, 1.0,  -1.0, 1e300,
                                -1e300, INFINITY, -INFINITY, NAN,     -NAN, 2.5,  -2.5};
  auto withNeighbours = [&values](double x) {
    values.push_back(x);
    values.push_back(std::nextafter(x, INFINITY));
    values.push_back(std::nextafter(x, -INFINITY));
  };
  // k from -32768 to 32768 reaches one step past each end of the 16-bit range, and each value is
  // checked together with the nearest double on each side.
  for (int k = -32768; k <= 32768; ++k) withNeighbours((k + 0.5) / 32767 / masterGain);
  withNeighbours(0.98 / masterGain);
  withNeighbours(-0.98 / masterGain);
  std::uint32_t seed = 11;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values.push_back(static_cast<std::int32_t>(seed) * 0x1p-29);  // -4 up to 4
  }
  // Two bytes per value, low byte first, as the check below reads them.
  std::vector<std::uint8_t> got(2 * values.size());
  encodePCM16(values, got.data());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto want = static_cast<std::uint16_t>(floatToPCM16(values[i]));
    // ASSERT stops at the first mismatch among some 397000 values and reports that one value.
    ASSERT_EQ(got[2 * i] | (got[2 * i + 1] << 8), want) << "value " << values[i];
  }
}

}  // namespace
}  // namespace corvane::audioengine

namespace corvane::audioengine {
namespace {

// Entries in a /proc/self directory: the open descriptors, or the threads.
std::size_t entries(const char* directory) {
  std::size_t count = 0;
  // directory_iterator holds the directory open while counting, so a count of /proc/self/fd
  // includes one descriptor of its own, the same in every count that is compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
    ++count;
  }
  return count;
}

// A source that serves a snapshot array and fails, by an error or by throwing, when a
// given frame is asked for.
class FailingSource final : public TrackSource {
 public:
  // Error returns a failed Result, Throw throws std::bad_alloc, and ThrowOther throws an int,
  // which is no std::exception at all.
  enum class How { Error, Throw, ThrowOther };
  FailingSource(SampleArray samples, std::int64_t failAt, How how)
      : stored_(std::move(samples)), failAt_(failAt), how_(how) {}
  // Fails any request whose frames [first, first + count) include failAt_ and serves every other
  // request from the stored samples, so only the block that covers that frame fails.
  support::Result<std::span<const double>> block(std::int64_t first, std::int64_t count) override {
    if (first <= failAt_ && failAt_ < first + count) {
      if (how_ == How::Error) return support::fail("source gave out");
      if (how_ == How::Throw) throw std::bad_alloc();
      throw 42;
    }
    return stored_.block(first, count);
  }

 private:
  StoredSource stored_;
  std::int64_t failAt_;
  How how_;
};

// Every way a render can fail inside, on either thread: an error back, the file closed,
// the second thread joined, and no hang. A refused second thread is no failure: the
// render goes on on one thread with the same bytes.
TEST(WriteMixWAV, FailuresInsideTheRenderComeBackAsErrors) {
  const std::int64_t rate = 44100, frames = 9 * 16384 + 77;
  std::vector<ExportTrack> snapshot;
  for (int t = 0; t < 4; ++t) {
    // Four tracks; as the Case field below notes, track 0 is rendered on the second thread, and
    // track 3 is used for the writing thread.
    snapshot.push_back(equalisedTrack(noise(frames, 20 + t, 0.6), 0.5 + 0.2 * t, rate, 1));
  }
  // Computed once; referenceData works on a copy, so the snapshot's filters stay as built for
  // every case.
  const Bytes want = referenceData(frames, snapshot);
  // The hook throws `exception` at `step` once `after` earlier calls at that step have passed:
  // fetch_add returns the old count, so after = 2 throws on the third call, and the shared atomic
  // counts across copies of the hook and across both threads.
  auto throwAt = [](RenderStep step, auto exception, int after = 0) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    return RenderHooks{[=](RenderStep at) {
      if (at == step && seen->fetch_add(1) >= after) throw exception;
    }};
  };
  struct Case {
    const char* name;
    RenderHooks hooks;
    bool throwingProgress = false;
    std::optional<FailingSource::How> source;  // the first (second thread's) track fails
    std::size_t failingTrack = 0;
    std::string message;  // empty: the render succeeds
    // When false, the check below expects no output at all, as in the first case, where allocation
    // fails before the file is made.
    bool fileCreated = true;
  };
  // The messages show how failures become errors: std::bad_alloc gives "cannot allocate memory",
  // another std::exception its what() text, anything else "unknown failure", each after "render
  // mix: ", while a source's own error comes back as it is.
  const std::vector<Case> cases = {
      {"no memory for the buffers",
       throwAt(RenderStep::Allocate, std::bad_alloc()),
       false,
       {},
       0,
       "render mix: cannot allocate memory",
       false},
      {"second thread refused",
       throwAt(RenderStep::StartHelper,
               std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
       false,
       {},
       0,
       ""},
      {"no memory for the second thread",
       throwAt(RenderStep::StartHelper, std::bad_alloc()),
       false,
       {},
       0,
       ""},
      {"no memory on the second thread",
       throwAt(RenderStep::HelperBatch, std::bad_alloc(), 2),
       false,
       {},
       0,
       "render mix: cannot allocate memory"},
      {"no memory on the writing thread",
       throwAt(RenderStep::Batch, std::bad_alloc(), 3),
       false,
       {},
       0,
       "render mix: cannot allocate memory"},
      {"a thrown error on the writing thread",
       throwAt(RenderStep::Batch, std::runtime_error("out of luck"), 1),
       false,
       {},
       0,
       "render mix: out of luck"},
      {"progress callback throws", {}, true, {}, 0, "render mix: progress is broken"},
      {"second thread's source fails", {}, false, FailingSource::How::Error, 0, "source gave out"},
      {"second thread's source throws",
       {},
       false,
       FailingSource::How::Throw,
       0,
       "render mix: cannot allocate memory"},
      {"second thread's source throws something odd",
       {},
       false,
       FailingSource::How::ThrowOther,
       0,
       "render mix: unknown failure"},
      {"writing thread's source throws",
       {},
       false,
       FailingSource::How::Throw,
       3,
       "render mix: cannot allocate memory"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("mix.wav");
    // Removed so that the existence check below sees only this case's file.
    std::filesystem::remove(path);
    std::vector<std::unique_ptr<TrackSource>> sources;
    std::vector<RenderTrack> tracks;
    for (std::size_t k = 0; k < snapshot.size(); ++k) {
      const ExportTrack& t = snapshot[k];
      if (c.source && k == c.failingTrack) {
        // Fails at frame 5 × 16384 + 100, well into the render, so part of the mix is written
        // before the failure.
        sources.push_back(std::make_unique<FailingSource>(t.Samples, 5 * 16384 + 100, *c.source));
      } else {
        sources.push_back(std::make_unique<StoredSource>(t.Samples));
      }
      // RenderTrack holds a raw pointer into `sources`, which owns every source and outlives the
      // render call.
      tracks.push_back(RenderTrack{sources.back().get(), t.Settings.Gain, t.Settings.Muted,
                                   t.LowShelf, t.MidPeak, t.HighShelf, t.lowShelfRight,
                                   t.midPeakRight, t.highShelfRight});
    }
    // Counted before the render so that equal counts after it show the file closed and the second
    // thread joined, on success and on each failure.
    const std::size_t descriptors = entries("/proc/self/fd");
    const std::size_t threads = entries("/proc/self/task");
    ExportProgress progress;
    if (c.throwingProgress) {
      progress = [](std::int64_t written) {
        // Throws only once more than 2 × 16384 frames are reported, so the file already holds part
        // of the mix.
        if (written > 2 * 16384) throw std::runtime_error("progress is broken");
      };
    }
    const auto status = renderMixWAV(path, rate, frames, tracks, progress, c.hooks);
    EXPECT_EQ(entries("/proc/self/fd"), descriptors);
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(std::filesystem::exists(path), c.fileCreated);
    if (c.message.empty()) {
      ASSERT_TRUE(status) << status.error().message();
      const Bytes file = testing::readBytes(path);
      // A render that went on with one thread writes the same bytes as the reference.
      EXPECT_TRUE(Bytes(file.begin() + 44, file.end()) == want);
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.message);
    if (c.fileCreated) {
      // What was written before the failure is the mix's beginning.
      const Bytes file = testing::readBytes(path);
      ASSERT_GE(file.size(), 44u);
      // Shorter than the whole file, so the failure did stop the render.
      EXPECT_LT(file.size(), 44 + want.size());
      EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), want.begin()));
    }
  }
}

}  // namespace
}  // namespace corvane::audioengine
