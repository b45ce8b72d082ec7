/*
 * Checks the single-track mixer against a plain scalar reference written in the test, bit for bit:
 * the master stage that turns mixed samples into 16-bit values, clearing of negligible filter
 * memory, the instability log line, every available mix kernel, and that splitting a stream into
 * blocks changes nothing. ReferenceSection and ReferenceTrack restate the arithmetic one sample at
 * a time. randomSections and randomSamples feed the kernel and block-size tests from seeded
 * generators, so each run sees the same inputs. sameValue, CapturedLog and Sections are shared
 * helpers.
 */
#include "audioengine/dsp/mixing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audioengine/dsp/equaliser.h"
#include "support/log.h"

namespace corvane::audioengine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Each captured instability line must end with a space, this text and a newline; whatever comes
// before it is not checked.
const std::string kInstabilityLine =
    "audioengine: EQ instability detected (sample exceeded +/-4.0)";

// Equality of bits, so 0.0 and -0.0 differ, while any NaN matches any NaN whatever its payload.
bool sameValue(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

TEST(MasterStage, Values) {
  struct Case {
    double in;
    std::int16_t want;
  };
  const std::vector<Case> cases = {
      {1.0, 16422},
      {-1.0, -16422},
      {2.0, 32641},
      {-2.0, -32641},
      {10.0, 32767},
      {-10.0, -32767},
      {kInf, 32767},
      {-kInf, -32767},
      {1e308, 32767},
      {0.0, 0},
      {-0.0, 0},
      {kNaN, 0},
      {1.955357068669502, 32112},  // where the knee starts
      {1.95, 32024},               // still linear: round(1.95 x masterGain x 32767)
      // clampSample(x) x 32767 is exactly 2.5, 4.5 and their negatives: halves go away
      // from zero, not to even.
      {0.00015223107966619463, 3},
      {-0.00015223107966619463, -3},
      {0.0002740159433991503, 5},
      {-0.0002740159433991503, -5},
  };
  // The int16_t result means floatToPCM16 never gives -32768: the most negative case expected is
  // -32767.
  for (const Case& c : cases) EXPECT_EQ(floatToPCM16(c.in), c.want) << c.in;
}

TEST(MasterStage, KneeIsContinuousAndBounded) {
  // Below this input clampSample is exactly x times masterGain, and at it the output is 0.98,
  // which seeds previous below.
  const double kneeStart = 0.98 / masterGain;
  for (const double x : {0.5, 1.0, 1.9, kneeStart}) {
    EXPECT_EQ(clampSample(x), x * masterGain) << x;
    EXPECT_EQ(clampSample(-x), -x * masterGain) << x;
  }
  const double justAbove = kneeStart * 1.001;
  EXPECT_LT(clampSample(justAbove), justAbove * masterGain);
  // Just past the knee the curve bends below the straight line but stays within 1e-6 of it, so the
  // knee has no step.
  EXPECT_NEAR(clampSample(justAbove), justAbove * masterGain, 1e-6);  // no jump at the knee
  double previous = 0.98;
  // Above the knee, in steps of 0.01 up to 8, the output never falls and never passes 1.0.
  for (double x = kneeStart + 0.01; x < 8; x += 0.01) {
    const double y = clampSample(x);
    EXPECT_GE(y, previous) << x;
    EXPECT_LE(y, 1.0) << x;
    previous = y;
  }
  EXPECT_EQ(clampSample(kInf), 1.0);
  EXPECT_EQ(clampSample(-kInf), -1.0);
  EXPECT_TRUE(std::isnan(clampSample(kNaN)));
}

// Routes log lines into lines while the object lives and clears the capture in the destructor; the
// capture refers to this object, so it must not be copied or moved.
struct CapturedLog {
  std::vector<std::string> lines;
  CapturedLog() {
    support::setLogCapture([this](const std::string& line) { lines.push_back(line); });
  }
  ~CapturedLog() { support::setLogCapture({}); }
};

// Default-constructed sections stand for a track with no EQ designed; mix passes them in the order
// low, mid, high for the left channel, then the right.
struct Sections {
  Biquad low, mid, high, lowRight, midRight, highRight;

  void mix(std::vector<double>& dst, const std::vector<double>& src, double gain) {
    mixTrackSamples(dst, src, low, mid, high, gain, lowRight, midRight, highRight);
  }
};

TEST(MixTrackSamples, PassThroughAddsExactlySourceTimesGain) {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> value(-3, 3);
  // dst is four samples longer than src, so the last check proves that nothing past the source
  // length is written.
  std::vector<double> src(2 * 999), dst(2 * 999 + 4);
  for (double& s : src) s = value(random);
  for (double& d : dst) d = value(random);
  const std::vector<double> before = dst;
  Sections sections;
  // A 0 dB peaking design counts as pass-through: the expected result has no headroom factor and
  // no filtering, just before plus src times gain.
  sections.mid.SetPeaking(48000, 1000, 0, 1);  // 0 dB: designed, yet pass-through
  const double gain = 0.7071;
  sections.mix(dst, src, gain);
  for (std::size_t i = 0; i < src.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(dst[i]),
              std::bit_cast<std::uint64_t>(before[i] + src[i] * gain))
        << i;
  }
  for (std::size_t i = src.size(); i < dst.size(); ++i) EXPECT_EQ(dst[i], before[i]);
}

TEST(MixTrackSamples, SilenceAfterSoundSettlesToExactZero) {
  // Without clearing, the memory of a section fed with zeros lingers in subnormal numbers,
  // which makes every later block of silence very slow to mix.
  Sections sections;
  sections.low.SetLowShelf(48000, 40, 12, 0.7);
  sections.lowRight.SetLowShelf(48000, 40, 12, 0.7);
  sections.mid.SetPeaking(48000, 1000, -9, 3);
  sections.midRight.SetPeaking(48000, 1000, -9, 3);
  sections.high.SetHighShelf(48000, 16000, 6, 0.7);
  sections.highRight.SetHighShelf(48000, 16000, 6, 0.7);
  std::vector<double> loud(2 * 1024), silence(2 * 1024, 0.0), dst(2 * 1024);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = std::sin(0.01 * static_cast<double>(i));
  sections.mix(dst, loud, 1.0);

  int blocks = 0;
  // Gives the filters at most 5000 silent blocks to reach zero memory, failing at once if any
  // block leaves a subnormal z1 or z2.
  for (; blocks < 5000; ++blocks) {
    std::fill(dst.begin(), dst.end(), 0.0);
    sections.mix(dst, silence, 1.0);
    bool allZero = true;
    for (const Biquad* s : {&sections.low, &sections.mid, &sections.high, &sections.lowRight,
                            &sections.midRight, &sections.highRight}) {
      ASSERT_FALSE(std::fpclassify(s->z1) == FP_SUBNORMAL || std::fpclassify(s->z2) == FP_SUBNORMAL)
          << "block " << blocks;
      allZero = allZero && s->z1 == 0 && s->z2 == 0;
    }
    if (allZero) break;
  }
  ASSERT_LT(blocks, 5000) << "the filter memory never settled";
  std::fill(dst.begin(), dst.end(), 0.0);
  sections.mix(dst, silence, 1.0);
  // Once memory is zero, silence must mix to positive zero in every bit, not -0.0.
  for (double v : dst) ASSERT_EQ(std::bit_cast<std::uint64_t>(v), 0u);
}

TEST(MixTrackSamples, NegligibleMemoryIsClearedAndTheRestKept) {
  struct Case {
    double in, want;
  };
  // Magnitudes of 1e-201 and below, the smallest subnormal among them, are cleared; 1e-199,
  // ordinary values, infinity and zero are kept as they are.
  const Case cases[] = {{1e-201, 0},    {-1e-201, 0}, {4.9e-324, 0}, {1e-199, 1e-199},
                        {-0.25, -0.25}, {kInf, kInf}, {0.0, 0.0}};
  for (const Case& c : cases) {
    Biquad section;
    section.z1 = c.in;
    section.z2 = c.in;
    flushNegligibleMemory(section);
    EXPECT_EQ(section.z1, c.want) << c.in;
    EXPECT_EQ(section.z2, c.want) << c.in;
  }
  // NaN is left as NaN, not cleared to zero.
  Biquad nan;
  nan.z1 = kNaN;
  flushNegligibleMemory(nan);
  EXPECT_TRUE(std::isnan(nan.z1));
}

TEST(MixTrackSamples, InstabilityLogsOneLinePerCall) {
  struct Case {
    std::string name;
    std::vector<double> src;
    double gain;
    int wantLines;
  };
  // The limit is strict and tested on the filtered sample before the gain: 4.0 itself passes, 5
  // times 0.1 still logs, 3 times 10 does not. NaN never counts, because every comparison with NaN
  // is false. However many samples exceed, one call writes one line.
  const std::vector<Case> cases = {
      {"exactly 4.0", {4.0, -4.0, 0.5, 0.5}, 1, 0},
      {"just above 4.0 left", {0, 0, 4.000001, 0}, 1, 1},
      {"just below -4.0 right", {0, -4.000001}, 1, 1},
      {"many samples, one line", {9, 9, -9, -9, 9, 9, 9, 9}, 1, 1},
      {"NaN never counts", {kNaN, kNaN, 1, kNaN}, 1, 0},
      {"infinity counts", {0, kInf}, 1, 1},
      {"minus infinity counts", {-kInf, 0}, 1, 1},
      {"tested before the gain: 5 x 0.1", {5, 0}, 0.1, 1},
      {"tested before the gain: 3 x 10", {3, 3}, 10, 0},
      {"empty block", {}, 1, 0},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    Sections sections;
    std::vector<double> dst(c.src.size());
    sections.mix(dst, c.src, c.gain);
    ASSERT_EQ(static_cast<int>(log.lines.size()), c.wantLines) << c.name;
    for (const std::string& line : log.lines) {
      EXPECT_TRUE(line.ends_with(" " + kInstabilityLine + "\n")) << line;
    }
  }
}

TEST(MixTrackSamples, InstabilityLooksAtTheFilteredSample) {
  CapturedLog log;
  Sections sections;
  for (Biquad* b : {&sections.low, &sections.lowRight}) b->SetLowShelf(48000, 100, 12, 0.7);
  // 1.0 is far below the limit, but +12 dB at low frequencies makes it about 3.98; 1.1
  // gives about 4.4.
  std::vector<double> quiet(2 * 4800, 1.0), loud(2 * 4800, 1.1), dst(2 * 4800);
  sections.mix(dst, quiet, 1);
  EXPECT_EQ(log.lines.size(), 0u);
  sections.mix(dst, loud, 1);
  sections.mix(dst, loud, 1);  // every call that exceeds logs again
  EXPECT_EQ(log.lines.size(), 2u);
}

// The documented arithmetic, one sample at a time: left low, mid, high, then right.
struct ReferenceSection {
  // Transposed direct form II: z1 and z2 carry the state between samples, and process updates them
  // in the same order as the kernels under test.
  double b0, b1, b2, a1, a2, z1, z2;

  explicit ReferenceSection(const Biquad& s)
      : b0(s.b0), b1(s.b1), b2(s.b2), a1(s.a1), a2(s.a2), z1(s.z1), z2(s.z2) {}

  double process(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x + z2 - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
  // Only the exact identity coefficient set counts as bypass; a 0 dB design must compare equal to
  // it to take the pass-through path.
  bool bypass() const { return b0 == 1 && b1 == 0 && b2 == 0 && a1 == 0 && a2 == 0; }
};

struct ReferenceTrack {
  ReferenceSection left[3], right[3];

  explicit ReferenceTrack(const Sections& s)
      : left{ReferenceSection(s.low), ReferenceSection(s.mid), ReferenceSection(s.high)},
        right{ReferenceSection(s.lowRight), ReferenceSection(s.midRight),
              ReferenceSection(s.highRight)} {}

  double factor() const {
    bool allBypass = true;
    for (const ReferenceSection& s : left) allBypass = allBypass && s.bypass();
    for (const ReferenceSection& s : right) allBypass = allBypass && s.bypass();
    // When all six sections are bypass the input is left unscaled; otherwise every input sample is
    // multiplied by eqHeadroomGain before the first filter.
    return allBypass ? 1.0 : eqHeadroomGain;
  }

  // Returns whether a filtered sample lay beyond +/-4.
  bool mix(std::vector<double>& dst, const std::vector<double>& src, double gain) {
    return mix(dst, src, ChannelGains{gain, gain});
  }
  bool mix(std::vector<double>& dst, const std::vector<double>& src, ChannelGains gains) {
    const double f = factor();
    bool unstable = false;
    // Samples are interleaved left, right; the loop assumes an even count and leaves dst past
    // src.size() untouched.
    for (std::size_t i = 0; i < src.size(); i += 2) {
      const double yL = left[2].process(left[1].process(left[0].process(src[i] * f)));
      // Checked on the output of the last section, before the channel gain, matching what the
      // kernels report.
      unstable = unstable || yL > 4.0 || yL < -4.0;
      dst[i] = dst[i] + yL * gains.left;
      const double yR = right[2].process(right[1].process(right[0].process(src[i + 1] * f)));
      unstable = unstable || yR > 4.0 || yR < -4.0;
      dst[i + 1] = dst[i + 1] + yR * gains.right;
    }
    return unstable;
  }
};

void expectSameMemory(const Biquad& got, const ReferenceSection& want, const std::string& where) {
  EXPECT_TRUE(sameValue(got.z1, want.z1)) << where << " z1 " << got.z1 << " vs " << want.z1;
  EXPECT_TRUE(sameValue(got.z2, want.z2)) << where << " z2 " << got.z2 << " vs " << want.z2;
}

// Random settings of one track: each band flat, designed from in-range or wild values, or
// (rarely) an unstable coefficient set that runs off to infinity and NaN. The right
// channel sometimes gets settings of its own, so the channels must stay apart.
Sections randomSections(std::mt19937_64& random) {
  const std::int64_t rates[] = {8000, 22050, 44100, 48000, 96000};
  const std::int64_t rate = rates[random() % 5];
  std::uniform_real_distribution<double> freq(10, 30000), gain(-20, 20), q(0.05, 12);
  // Of six outcomes, one leaves the section untouched, one gives a 0 dB shelf, one gives unstable
  // coefficients and three design the band's own filter from random settings.
  auto designBand = [&](Biquad& s, int band) {
    switch (random() % 6) {
      case 0:
        return;  // never designed: pass-through
      case 1:
        s.SetLowShelf(rate, 100, 0, 0.7);  // 0 dB
        return;
      case 2:
        s.setNormalized(1, -1.2, 0.4, 1, -2.05, 1.06);  // poles outside the unit circle
        return;
      default:
        break;
    }
    const double f = freq(random), g = gain(random), qq = q(random);
    if (band == 0) s.SetLowShelf(rate, f, g, qq);
    if (band == 1) s.SetPeaking(rate, f, g, qq);
    if (band == 2) s.SetHighShelf(rate, f, g, qq);
  };
  Sections s;
  designBand(s.low, 0);
  designBand(s.mid, 1);
  designBand(s.high, 2);
  // One time in three the right channel is designed on its own; otherwise it copies the left
  // coefficients, so a kernel that mixes up the channels is caught only in the first case.
  if (random() % 3 == 0) {
    designBand(s.lowRight, 0);
    designBand(s.midRight, 1);
    designBand(s.highRight, 2);
  } else {
    s.lowRight = s.low;
    s.midRight = s.mid;
    s.highRight = s.high;
  }
  // Each section independently keeps zero memory or starts from random memory, so the left and
  // right memory differ even when their coefficients match.
  std::uniform_real_distribution<double> memory(-2, 2);
  for (Biquad* b : {&s.low, &s.mid, &s.high, &s.lowRight, &s.midRight, &s.highRight}) {
    if (random() % 2 == 0) {
      b->z1 = memory(random);
      b->z2 = memory(random);
    }
  }
  return s;
}

std::vector<double> randomSamples(std::mt19937_64& random, std::size_t frames) {
  std::uniform_real_distribution<double> value(-1.5, 1.5);
  std::vector<double> samples(2 * frames);
  for (double& s : samples) {
    // About one sample in 400 is 1e6 and one in 400 is subnormal.
    switch (random() % 400) {
      case 0:
        s = 1e6;  // a large value
        break;
      case 1:
        s = 1e-310;  // subnormal
        break;
      default:
        s = value(random);
    }
  }
  return samples;
}

// Every kernel that this processor can run, not only the one that mixTrackSamples picks.
TEST(MixKernels, BitIdenticalToDocumentedScalarArithmetic) {
  ASSERT_FALSE(availableMixKernels().empty());
  const std::size_t lengths[] = {0, 1, 2, 3, 7, 64, 1023, 1024, 2048, 4099};
  for (const MixKernel& kernel : availableMixKernels()) {
    // Seeded again for each kernel, so every kernel is compared on the same sections, samples and
    // gains.
    std::mt19937_64 random(20261216);
    for (int round = 0; round < 40; ++round) {
      for (const std::size_t frames : lengths) {
        const std::string where = std::string(kernel.name) + " round " + std::to_string(round) +
                                  " frames " + std::to_string(frames);
        Sections sections = randomSections(random);
        ReferenceTrack reference(sections);
        const std::vector<double> src = randomSamples(random, frames);
        // dst holds one frame more than src, and the reference leaves that frame as it was, so a
        // write past the end shows up as a mismatch.
        std::vector<double> dst = randomSamples(random, frames + 1);
        std::vector<double> want = dst;
        // Half the rounds pan the track: each channel has a gain of its own.
        std::uniform_real_distribution<double> gainOf(-2, 2);
        const double left = gainOf(random);
        // In odd rounds the right gain is drawn on its own; in even rounds both channels share the
        // left gain.
        const ChannelGains gain{left, round % 2 ? gainOf(random) : left};

        // The same headroom factor the reference uses is passed in, so the kernel is checked for
        // its filtering, not for choosing the factor.
        const bool unstable =
            kernel.run(dst, src, reference.factor(), gain, sections.low, sections.mid,
                       sections.high, sections.lowRight, sections.midRight, sections.highRight);
        const bool wantUnstable = reference.mix(want, src, gain);
        EXPECT_EQ(unstable, wantUnstable) << where;
        for (std::size_t i = 0; i < dst.size(); ++i) {
          ASSERT_TRUE(sameValue(dst[i], want[i]))
              << where << " index " << i << ": " << dst[i] << " vs " << want[i];
        }
        expectSameMemory(sections.low, reference.left[0], where + " low left");
        expectSameMemory(sections.mid, reference.left[1], where + " mid left");
        expectSameMemory(sections.high, reference.left[2], where + " high left");
        expectSameMemory(sections.lowRight, reference.right[0], where + " low right");
        expectSameMemory(sections.midRight, reference.right[1], where + " mid right");
        expectSameMemory(sections.highRight, reference.right[2], where + " high right");
      }
    }
  }
}

// Playback mixes in blocks of 1024 frames and the export in blocks of 2048; any split of
// the same samples must give the same mix.
TEST(MixTrackSamples, BlockSizeDoesNotChangeTheResult) {
  // Captured only to keep instability lines from random settings out of the test output; the count
  // is not checked.
  CapturedLog log;
  std::mt19937_64 random(99);
  for (int round = 0; round < 20; ++round) {
    const Sections start = randomSections(random);
    const std::vector<double> src = randomSamples(random, 5000);
    const double gain = 0.9;

    Sections whole = start;
    std::vector<double> wantMix(src.size());
    whole.mix(wantMix, src, gain);

    Sections split = start;
    std::vector<double> gotMix;
    for (std::size_t at = 0; at < src.size();) {
      // Between 1 and 1500 frames, capped at what remains; src holds whole frames, so the loop
      // ends exactly at its end.
      const std::size_t frames = std::min<std::size_t>(1 + random() % 1500, (src.size() - at) / 2);
      std::vector<double> block(src.begin() + at, src.begin() + at + 2 * frames);
      // A fresh zeroed buffer for each block, so joining them gives the same sum as the single
      // zeroed wantMix.
      std::vector<double> blockMix(block.size());
      split.mix(blockMix, block, gain);
      gotMix.insert(gotMix.end(), blockMix.begin(), blockMix.end());
      at += 2 * frames;
    }
    ASSERT_EQ(gotMix.size(), wantMix.size());
    for (std::size_t i = 0; i < gotMix.size(); ++i) {
      ASSERT_TRUE(sameValue(gotMix[i], wantMix[i])) << "round " << round << " index " << i;
    }
  }
}

}  // namespace
}  // namespace corvane::audioengine
