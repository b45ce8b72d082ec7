/*
 * Tests the equaliser stage. clampBand and clampFrequency bring requested band settings into
 * per-band ranges that depend on the sample rate. atomicEQBandParams must hand back stored
 * settings bit for bit. Biquad designs filter sections, falls back to an exact pass-through on
 * unusable input, keeps its memory z1/z2 across redesigns, and filters samples through Process.
 * Results are compared by raw bits where NaN or the sign of zero matters. The magnitude checks
 * drive a sinusoid through Process instead of re-deriving the formulas.
 */
#include "audioengine/dsp/equaliser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures/eq_bands.h"

namespace corvane::audioengine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::Band;

// Exact equality of all seven fields, NaN and the sign of zero included.
bool sameBits(const Biquad& a, const Biquad& b) {
  // The order b0, b1, b2, a1, a2, z1, z2 is also the order of Biquad's aggregate initialisation
  // used in IsBypassLooksAtCoefficientsOnly.
  const double fa[] = {a.b0, a.b1, a.b2, a.a1, a.a2, a.z1, a.z2};
  const double fb[] = {b.b0, b.b1, b.b2, b.a1, b.a2, b.z1, b.z2};
  for (int i = 0; i < 7; ++i) {
    // Comparing the 64-bit patterns makes NaN equal to an identical NaN and tells +0 from -0,
    // neither of which == does.
    if (std::bit_cast<std::uint64_t>(fa[i]) != std::bit_cast<std::uint64_t>(fb[i])) return false;
  }
  return true;
}

// Only a failure message. std::to_string prints six fixed decimals, so values below 1e-6 show as
// zero; sameBits decides the outcome.
std::string describe(const Biquad& s) {
  return "b=" + std::to_string(s.b0) + "," + std::to_string(s.b1) + "," + std::to_string(s.b2) +
         " a=" + std::to_string(s.a1) + "," + std::to_string(s.a2) + " z=" + std::to_string(s.z1) +
         "," + std::to_string(s.z2);
}

TEST(EqualiserClamp, BandTable) {
  struct Case {
    Band band;
    std::int64_t rate;
    double freq, gain, q;
    EQBandParams want;
  };
  const std::vector<Case> cases = {
      // low shelf: 40..300 Hz, Q always 0.7 whatever is sent
      {Band::Low, 44100, 20, 0, 4, {40, 0, 0.7}},
      {Band::Low, 44100, 800, 24, 1, {300, 12, 0.7}},
      {Band::Low, 44100, 120, -30, kNaN, {120, -12, 0.7}},
      {Band::Low, 44100, 300, 12, 0.7, {300, 12, 0.7}},
      {Band::Low, 44100, 40, -12, 0.7, {40, -12, 0.7}},
      {Band::Low, 44100, kNaN, 3, 1, {40, 3, 0.7}},
      {Band::Low, 44100, kInf, 3, 1, {40, 3, 0.7}},  // +inf goes to the lower bound
      {Band::Low, 44100, -kInf, 3, 1, {40, 3, 0.7}},
      {Band::Low, 44100, 100, kNaN, 1, {100, 0, 0.7}},
      {Band::Low, 44100, 100, kInf, 1, {100, 0, 0.7}},
      {Band::Low, 44100, 100, -kInf, 1, {100, 0, 0.7}},
      // mid peak: 200..5000 Hz, Q 0.5..3, non-finite Q is 1
      {Band::Mid, 48000, 100, 6, 1, {200, 6, 1}},
      {Band::Mid, 48000, 9000, 6, 1, {5000, 6, 1}},
      {Band::Mid, 48000, 1000, 13, 0.1, {1000, 12, 0.5}},
      {Band::Mid, 48000, 1000, -13, 10, {1000, -12, 3}},
      {Band::Mid, 48000, 1000, 2.5, kNaN, {1000, 2.5, 1}},
      {Band::Mid, 48000, 1000, 2.5, kInf, {1000, 2.5, 1}},
      {Band::Mid, 48000, 1000, 2.5, -kInf, {1000, 2.5, 1}},
      {Band::Mid, 48000, 1000, 2.5, 1.7, {1000, 2.5, 1.7}},
      {Band::Mid, 48000, kInf, kNaN, kNaN, {200, 0, 1}},
      {Band::Mid, 8000, 5000, 1, 1, {3960, 1, 1}},  // 0.99 x 4000 lowers the upper bound
      // high shelf: 4000..16000 Hz, the upper bound follows the sample rate
      {Band::High, 8000, 3000, 6, 1, {4000, 6, 0.7}},  // 3960 < 4000: everything is 4000
      {Band::High, 8000, 4000, 6, 1, {4000, 6, 0.7}},
      {Band::High, 8000, 7000, 6, 1, {4000, 6, 0.7}},
      {Band::High, 8000, kNaN, 6, 1, {4000, 6, 0.7}},
      {Band::High, 22050, 20000, 6, 1, {10914.75, 6, 0.7}},
      {Band::High, 22050, 16000, 6, 1, {10914.75, 6, 0.7}},
      {Band::High, 22050, 5000, 6, 1, {5000, 6, 0.7}},
      {Band::High, 44100, 20000, 6, 1, {16000, 6, 0.7}},
      {Band::High, 48000, 20000, 6, 1, {16000, 6, 0.7}},
      {Band::High, 48000, 1000, 6, 1, {4000, 6, 0.7}},
      {Band::High, 48000, -kInf, 6, 1, {4000, 6, 0.7}},
      // no usable sample rate: the lower bound
      {Band::Low, 0, 200, 6, 1, {40, 6, 0.7}},
      {Band::Mid, -1, 1000, 6, 2, {200, 6, 2}},
      {Band::High, 0, 8000, 6, 1, {4000, 6, 0.7}},
  };
  for (const Case& c : cases) {
    // The table expects the upper bound for mid and high to be the smaller of the band maximum and
    // 0.99 x rate/2. At 22050 this is 11025 x 0.99 = 10914.75, which lies under 16000. At 8000 it
    // is 3960, which lies under the high shelf's 4000 floor, so every high frequency lands on
    // 4000.
    const EQBandParams got = clampBand(c.band, c.rate, EQBandParams{c.freq, c.gain, c.q});
    const std::string where = "band " + std::to_string(static_cast<int>(c.band)) + " rate " +
                              std::to_string(c.rate) + " freq " + std::to_string(c.freq) +
                              " gain " + std::to_string(c.gain) + " q " + std::to_string(c.q);
    // Exact equality holds because every wanted value is finite and exactly representable,
    // 10914.75 included.
    EXPECT_EQ(got.Freq, c.want.Freq) << where;
    EXPECT_EQ(got.GainDB, c.want.GainDB) << where;
    EXPECT_EQ(got.Q, c.want.Q) << where;
  }
}

TEST(EqualiserClamp, FrequencyWithoutUsableRateIsTheLowerBound) {
  // A rate of 0 or below gives the lower bound whatever frequency is asked for, NaN included.
  EXPECT_EQ(clampFrequency(0, 1000, 200, 5000), 200);
  EXPECT_EQ(clampFrequency(-44100, kNaN, 40, 300), 40);
  // With a usable rate, a frequency already inside the range passes unchanged.
  EXPECT_EQ(clampFrequency(44100, 1000, 200, 5000), 1000);
}

TEST(BandHolder, StartsAtZeroAndKeepsExactBits) {
  // A fresh holder reads back all-zero bits, that is +0.0 in every field, not any band default.
  atomicEQBandParams holder;
  const EQBandParams initial = holder.Load();
  EXPECT_EQ(std::bit_cast<std::uint64_t>(initial.Freq), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(initial.GainDB), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(initial.Q), 0u);

  // These values are stored as given and not clamped. -0.0, NaN and the infinities are chosen
  // because only a bit comparison shows that they come back unchanged.
  const EQBandParams values[] = {{1234.5, -0.0, 0.7}, {kNaN, kInf, -kInf}, {40, 12, 3}};
  for (const EQBandParams& p : values) {
    holder.Store(p);
    const EQBandParams got = holder.Load();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.Freq), std::bit_cast<std::uint64_t>(p.Freq));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.GainDB), std::bit_cast<std::uint64_t>(p.GainDB));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.Q), std::bit_cast<std::uint64_t>(p.Q));
  }
}

// A section with coefficients and memory that a fall-back must wipe out.
Biquad busySection() {
  // The 6 dB peak gives coefficients that differ from pass-through, and the memory is nonzero, so
  // any field a fall-back left untouched would show in the comparison.
  Biquad s;
  s.SetPeaking(48000, 1000, 6, 1);
  s.z1 = 0.25;
  s.z2 = -0.125;
  return s;
}

TEST(BiquadDesign, PassThroughPathsClearAllSevenFields) {
  struct Case {
    std::string name;
    void (*apply)(Biquad&);
  };
  const std::vector<Case> cases = {
      {"low shelf 0 dB", [](Biquad& s) { s.SetLowShelf(44100, 20, 0, 4); }},
      {"peak 0 dB", [](Biquad& s) { s.SetPeaking(44100, 1000, 0, 1); }},
      {"high shelf 0 dB", [](Biquad& s) { s.SetHighShelf(44100, 8000, 0, 1); }},
      {"NaN gain", [](Biquad& s) { s.SetPeaking(44100, 1000, kNaN, 1); }},
      {"rate 0", [](Biquad& s) { s.SetLowShelf(0, 100, 6, 1); }},
      {"negative rate", [](Biquad& s) { s.SetHighShelf(-48000, 8000, 6, 1); }},
      {"NaN b0", [](Biquad& s) { s.setNormalized(kNaN, 0.1, 0.1, 1, 0.1, 0.1); }},
      {"inf b1", [](Biquad& s) { s.setNormalized(1, kInf, 0.1, 1, 0.1, 0.1); }},
      {"-inf b2", [](Biquad& s) { s.setNormalized(1, 0.1, -kInf, 1, 0.1, 0.1); }},
      {"inf a0", [](Biquad& s) { s.setNormalized(1, 0.1, 0.1, kInf, 0.1, 0.1); }},
      {"NaN a1", [](Biquad& s) { s.setNormalized(1, 0.1, 0.1, 1, kNaN, 0.1); }},
      {"inf a2", [](Biquad& s) { s.setNormalized(1, 0.1, 0.1, 1, 0.1, kInf); }},
      {"a0 zero", [](Biquad& s) { s.setNormalized(1, 0.1, 0.1, 0, 0.1, 0.1); }},
      {"a0 negative zero", [](Biquad& s) { s.setNormalized(1, 0.1, 0.1, -0.0, 0.1, 0.1); }},
  };
  // Each fall-back must equal a default Biquad bit for bit, memory included. An ordinary redesign
  // keeps the memory instead (see ChangedSettingKeepsTheMemory).
  for (const Case& c : cases) {
    Biquad s = busySection();
    c.apply(s);
    EXPECT_TRUE(sameBits(s, Biquad{})) << c.name << ": " << describe(s);
    EXPECT_TRUE(s.IsBypass()) << c.name;
  }
}

TEST(BiquadDesign, ChangedSettingKeepsTheMemory) {
  Biquad s;
  s.SetLowShelf(44100, 100, 6, 0.7);
  s.z1 = 0.5;
  s.z2 = -0.25;
  const Biquad before = s;
  // A redesign with a changed gain replaces the coefficients and leaves z1/z2 as they were.
  s.SetLowShelf(44100, 100, 3, 0.7);
  EXPECT_NE(s.b0, before.b0);
  EXPECT_EQ(s.z1, 0.5);
  EXPECT_EQ(s.z2, -0.25);

  // Each coefficient is divided by a0 = 4: 2/4 = 0.5, 1/4 = 0.25, 0.5/4 = 0.125, 1/4 = 0.25 and
  // 0.25/4 = 0.0625. The memory again stays.
  s.setNormalized(2, 1, 0.5, 4, 1, 0.25);
  EXPECT_EQ(s.b0, 0.5);
  EXPECT_EQ(s.b1, 0.25);
  EXPECT_EQ(s.b2, 0.125);
  EXPECT_EQ(s.a1, 0.25);
  EXPECT_EQ(s.a2, 0.0625);
  EXPECT_EQ(s.z1, 0.5);
  EXPECT_EQ(s.z2, -0.25);
}

TEST(BiquadDesign, ShelvesIgnoreQ) {
  for (const Band band : {Band::Low, Band::High}) {
    const double freq = band == Band::Low ? 150 : 6000;
    const Biquad reference = testing::designedBand(band, 44100, {freq, 7.5, 0.7});
    // Shelves must come out bit-identical to the Q 0.7 design for any q, including out-of-range,
    // non-finite and negative values.
    for (const double q : {0.1, 0.5, 3.0, 4.0, kNaN, kInf, -1.0}) {
      const Biquad s = testing::designedBand(band, 44100, {freq, 7.5, q});
      EXPECT_TRUE(sameBits(s, reference)) << "band " << static_cast<int>(band) << " q " << q;
    }
  }
}

TEST(Biquad, ZeroGainIsExactPassThrough) {
  Biquad s;
  s.SetHighShelf(48000, 9000, 0, 0.7);
  // The inputs include a subnormal and ±1e300. With b0 = 1 and every other coefficient zero, each
  // output must equal its input exactly.
  const double inputs[] = {1e-310, 0.1, -0.7, 3.0, 1e300, -1e300, 0.0};
  for (const double x : inputs) {
    const double y = s.Process(x);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(x)) << x;
  }
  EXPECT_EQ(s.Process(-0.0), 0.0);  // 1 x -0 + 0 is +0: equal, though not the same bits
  // A pass-through section leaves its memory at zero.
  EXPECT_EQ(s.z1, 0.0);
  EXPECT_EQ(s.z2, 0.0);
}

TEST(Biquad, IsBypassLooksAtCoefficientsOnly) {
  struct Case {
    std::string name;
    Biquad section;
    bool want;
  };
  Biquad withMemory;
  withMemory.z1 = 1;
  withMemory.z2 = -1;
  Biquad negativeZeros;
  // Negative zeros still count as bypass, so IsBypass compares values, not bits.
  negativeZeros.b1 = negativeZeros.b2 = negativeZeros.a1 = negativeZeros.a2 = -0.0;
  Biquad designed;
  designed.SetPeaking(48000, 1000, 0.5, 1);
  Biquad halfGain;
  // b0 must be exactly 1; any other value is a gain and not a bypass.
  halfGain.b0 = 0.5;
  const std::vector<Case> cases = {
      {"default", Biquad{}, true},
      {"memory set", withMemory, true},
      {"negative zeros", negativeZeros, true},
      {"designed +0.5 dB", designed, false},
      {"b0 0.5", halfGain, false},
      {"b1", Biquad{1, 1e-300, 0, 0, 0, 0, 0}, false},
      {"b2", Biquad{1, 0, 1e-300, 0, 0, 0, 0}, false},
      {"a1", Biquad{1, 0, 0, 1e-300, 0, 0, 0}, false},
      {"a2", Biquad{1, 0, 0, 0, 1e-300, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.section.IsBypass(), c.want) << c.name;
}

TEST(Biquad, ResetAndResetStateCopyClearOnlyTheMemory) {
  Biquad s = busySection();
  // ResetStateCopy returns a copy with cleared memory and leaves the original's memory untouched.
  // Reset then clears the original in place, keeping its coefficients.
  const Biquad copy = s.ResetStateCopy();
  EXPECT_EQ(s.z1, 0.25);  // the original keeps its memory
  EXPECT_EQ(s.z2, -0.125);
  Biquad want = s;
  want.z1 = want.z2 = 0;
  EXPECT_TRUE(sameBits(copy, want));
  s.Reset();
  EXPECT_TRUE(sameBits(s, want));
}

// Steady-state gain in dB of a section at frequency f, measured by running a sinusoid
// through Process: independent of the design formulas, so it checks them.
double measuredGainDB(Biquad section, double rate, double f) {
  // Reset starts the measurement from rest; the section is a copy, so the caller's memory is
  // unaffected.
  section.Reset();
  // The first 40000 samples let the filter's transient die out before anything is summed.
  const int settle = 40000;
  const int measure = 48000;  // whole periods for every frequency used below
  double sumCos = 0, sumSin = 0;
  for (int n = 0; n < settle + measure; ++n) {
    const double phase = 2 * std::numbers::pi * f * n / rate;
    const double y = section.Process(std::cos(phase));
    if (n >= settle) {
      // Over whole periods, correlating with cos and sin gives a vector of length A x N/2 for
      // output amplitude A. So 2 x hypot / N recovers A.
      sumCos += y * std::cos(phase);
      sumSin += y * std::sin(phase);
    }
  }
  double amplitude = 2 * std::hypot(sumCos, sumSin) / measure;
  if (f == 0) amplitude /= 2;  // a constant has no quadrature part
  // At Nyquist the phase is pi x n, so sin is 0 and cos alternates ±1. As at DC, the sum reaches A
  // x N rather than A x N/2, so the doubling is undone.
  if (f == rate / 2) amplitude /= 2;
  return 20 * std::log10(amplitude);
}

TEST(BiquadDesign, MagnitudeResponseMatchesTheBand) {
  struct Case {
    std::string name;
    Band band;
    double freq, gain, q;
    double probe, wantDB;
  };
  // At 48000 the probes at 24000 sit exactly on Nyquist.
  const double rate = 48000;
  const std::vector<Case> cases = {
      {"low shelf +12 at DC", Band::Low, 100, 12, 0.7, 0, 12},
      {"low shelf +12 at corner", Band::Low, 100, 12, 0.7, 100, 6},
      {"low shelf +12 at Nyquist", Band::Low, 100, 12, 0.7, 24000, 0},
      {"low shelf -9 at DC", Band::Low, 250, -9, 0.7, 0, -9},
      {"high shelf +12 at Nyquist", Band::High, 8000, 12, 0.7, 24000, 12},
      {"high shelf +12 at corner", Band::High, 8000, 12, 0.7, 8000, 6},
      {"high shelf +12 at DC", Band::High, 8000, 12, 0.7, 0, 0},
      {"high shelf -6 at Nyquist", Band::High, 5000, -6, 0.7, 24000, -6},
      {"peak +9 at centre", Band::Mid, 1000, 9, 1, 1000, 9},
      {"peak -12 at centre, Q 3", Band::Mid, 2000, -12, 3, 2000, -12},
      {"peak +9 at DC", Band::Mid, 1000, 9, 1, 0, 0},
      {"peak +9 at Nyquist", Band::Mid, 1000, 9, 1, 24000, 0},
  };
  for (const Case& c : cases) {
    const Biquad s =
        testing::designedBand(c.band, static_cast<std::int64_t>(rate), {c.freq, c.gain, c.q});
    // The measured gain must be within 0.1 dB of the target. At a shelf's corner frequency the
    // table expects half the shelf gain in dB, for example 6 of 12.
    EXPECT_NEAR(measuredGainDB(s, rate, c.probe), c.wantDB, 0.1) << c.name;
  }
}

}  // namespace
}  // namespace corvane::audioengine
