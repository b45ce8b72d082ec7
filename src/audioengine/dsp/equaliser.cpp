/*
 * Clamps the equaliser's band settings and designs its biquad sections from them. Each public
 * designer clamps first. design then either resets the section to pass-through (no sample rate, or
 * a gain of exactly 0 dB), or passes A, cos(w0) and sin(w0) to the band's formula. setNormalized
 * divides the formula's six raw coefficients by a0. designBandSections picks the designer for a
 * band and applies it to both channels.
 */
#include "audioengine/dsp/equaliser.h"

#include <bit>
#include <cmath>

namespace corvane::audioengine {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// Gains are clamped to ±12 dB. A non-finite gain becomes 0, which design turns into pass-through.
constexpr double kMaxGainDB = 12;

bool nonFinite(double v) {
  return !std::isfinite(v);
}

double clampGain(double gainDB) {
  if (nonFinite(gainDB)) return 0;
  if (gainDB < -kMaxGainDB) return -kMaxGainDB;
  if (gainDB > kMaxGainDB) return kMaxGainDB;
  return gainDB;
}

double clampPeakQ(double q) {
  // A non-finite Q becomes 1; any other Q is held within [0.5, 3].
  if (nonFinite(q)) return 1;
  if (q < 0.5) return 0.5;
  if (q > 3) return 3;
  return q;
}

// What every designer shares: the clamped settings decide between pass-through and the
// band's design, which gets A, cos(w0) and sin(w0).
struct DesignInputs {
  double A, cs, sn;
};

template <typename Design>
void design(Biquad& section, std::int64_t sampleRate, const EQBandParams& clamped, Design&& raw) {
  // Pass-through also clears z1 and z2, so returning a band to 0 dB drops its memory, unlike a
  // redesign.
  if (sampleRate <= 0 || clamped.GainDB == 0) {
    section.setPassThrough();
    return;
  }
  // A is the square root of the linear gain: 12 dB gives 10^0.3 ≈ 1.995. w0 is the frequency in
  // radians per sample: 1000 Hz at 48000 Hz gives ≈ 0.1309.
  const double A = std::pow(10.0, clamped.GainDB / 40);
  const double w0 = kTwoPi * clamped.Freq / static_cast<double>(sampleRate);
  raw(DesignInputs{A, std::cos(w0), std::sin(w0)});
}

// The shelves' alpha and beta for slope S.
double shelfBeta(const DesignInputs& in, double S) {
  // For the shelves, the Q field carries the slope S, which is kShelfSlope after clamping. With S
  // = 1 the root would be sqrt(2) whatever A is.
  const double alpha = (in.sn * 0.5) * std::sqrt(2 + (1 / S - 1) * (1 / in.A + in.A));
  return 2 * std::sqrt(in.A) * alpha;
}

}  // namespace

void Biquad::setNormalized(double nb0, double nb1, double nb2, double a0, double na1, double na2) {
  // A non-finite coefficient or a zero a0 leaves the band flat, so no such value ever reaches
  // Process.
  if (nonFinite(nb0) || nonFinite(nb1) || nonFinite(nb2) || nonFinite(a0) || nonFinite(na1) ||
      nonFinite(na2) || a0 == 0) {
    setPassThrough();
    return;
  }
  const double r = 1 / a0;
  b0 = nb0 * r;
  b1 = nb1 * r;
  b2 = nb2 * r;
  a1 = na1 * r;
  a2 = na2 * r;
}

// The slope comes from the clamp (kShelfSlope), not from the fourth argument.
void Biquad::SetLowShelf(std::int64_t sampleRate, double freq, double gainDB, double) {
  const EQBandParams p = clampLowShelfParams(sampleRate, freq, gainDB);
  design(*this, sampleRate, p, [&](const DesignInputs& in) {
    const double A = in.A, cs = in.cs, beta = shelfBeta(in, p.Q);
    setNormalized(A * ((A + 1) - (A - 1) * cs + beta), 2 * A * ((A - 1) - (A + 1) * cs),
                  A * ((A + 1) - (A - 1) * cs - beta), (A + 1) + (A - 1) * cs + beta,
                  -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - beta);
  });
}

void Biquad::SetPeaking(std::int64_t sampleRate, double freq, double gainDB, double q) {
  const EQBandParams p = clampMidPeakParams(sampleRate, freq, gainDB, q);
  design(*this, sampleRate, p, [&](const DesignInputs& in) {
    // alpha = sin(w0)/(2Q), so a higher Q narrows the bell.
    const double alpha = in.sn / (2 * p.Q);
    setNormalized(1 + alpha * in.A, -2 * in.cs, 1 - alpha * in.A, 1 + alpha / in.A, -2 * in.cs,
                  1 - alpha / in.A);
  });
}

void Biquad::SetHighShelf(std::int64_t sampleRate, double freq, double gainDB, double) {
  const EQBandParams p = clampHighShelfParams(sampleRate, freq, gainDB);
  design(*this, sampleRate, p, [&](const DesignInputs& in) {
    const double A = in.A, cs = in.cs, beta = shelfBeta(in, p.Q);
    setNormalized(A * ((A + 1) + (A - 1) * cs + beta), -2 * A * ((A - 1) + (A + 1) * cs),
                  A * ((A + 1) + (A - 1) * cs - beta), (A + 1) - (A - 1) * cs + beta,
                  2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - beta);
  });
}

double clampFrequency(std::int64_t sampleRate, double freq, double min, double max) {
  // With no sample rate, the minimum is returned for any input, NaN included.
  if (sampleRate <= 0) return min;
  if (nonFinite(freq)) freq = min;
  double upper = max;
  // The top is held just under Nyquist. At 22050 Hz the bound is 0.5 × 22050 × 0.99 = 10914.75, so
  // a high shelf asked for at 16000 Hz sits at 10914.75 Hz.
  const double nyquistBound = 0.5 * static_cast<double>(sampleRate) * 0.99;
  if (upper > nyquistBound) upper = nyquistBound;
  // If the bound falls below the band's minimum, the minimum wins and the frequency is pinned to
  // it.
  if (min > upper) upper = min;
  if (freq < min) return min;
  if (freq > upper) return upper;
  return freq;
}

EQBandParams clampLowShelfParams(std::int64_t sampleRate, double freq, double gainDB) {
  return {clampFrequency(sampleRate, freq, 40, 300), clampGain(gainDB), kShelfSlope};
}

EQBandParams clampMidPeakParams(std::int64_t sampleRate, double freq, double gainDB, double q) {
  return {clampFrequency(sampleRate, freq, 200, 5000), clampGain(gainDB), clampPeakQ(q)};
}

EQBandParams clampHighShelfParams(std::int64_t sampleRate, double freq, double gainDB) {
  return {clampFrequency(sampleRate, freq, 4000, 16000), clampGain(gainDB), kShelfSlope};
}

EQBandParams defaultBand(EQBand band) {
  switch (band) {
    case EQBand::Low:
      return {120, 0, 0.7};
    case EQBand::Mid:
      return {1000, 0, 1.2};
    case EQBand::High:
      return {8000, 0, 0.7};
  }
  // Reached only for a value outside the three enumerators; gives all-zero settings.
  return {};
}

EQBandParams clampBand(EQBand band, std::int64_t sampleRate, const EQBandParams& asked) {
  switch (band) {
    case EQBand::Low:
      return clampLowShelfParams(sampleRate, asked.Freq, asked.GainDB);
    case EQBand::Mid:
      return clampMidPeakParams(sampleRate, asked.Freq, asked.GainDB, asked.Q);
    case EQBand::High:
      return clampHighShelfParams(sampleRate, asked.Freq, asked.GainDB);
  }
  return asked;
}

void designBandSections(EQBand band, std::int64_t sampleRate, const EQBandParams& asked,
                        Biquad& left, Biquad& right) {
  using Design = void (Biquad::*)(std::int64_t, double, double, double);
  // Any value other than Low or Mid designs a high shelf. Each section clamps the same inputs on
  // its own, so left and right get the same coefficients.
  const Design design = band == EQBand::Low   ? &Biquad::SetLowShelf
                        : band == EQBand::Mid ? &Biquad::SetPeaking
                                              : &Biquad::SetHighShelf;
  // Each designer clamps with the band's clamp before it designs.
  for (Biquad* section : {&left, &right}) {
    (section->*design)(sampleRate, asked.Freq, asked.GainDB, asked.Q);
  }
}

// These are three separate stores, so a Load running at the same time may see some fields of the
// new settings and some of the old.
void atomicEQBandParams::Store(EQBandParams p) {
  freqBits.store(std::bit_cast<std::uint64_t>(p.Freq));
  gainDBBits.store(std::bit_cast<std::uint64_t>(p.GainDB));
  qBits.store(std::bit_cast<std::uint64_t>(p.Q));
}

EQBandParams atomicEQBandParams::Load() const {
  EQBandParams p;
  // bit_cast round-trips every double exactly, and words still zero-initialised read back as 0.0.
  p.Freq = std::bit_cast<double>(freqBits.load());
  p.GainDB = std::bit_cast<double>(gainDBBits.load());
  p.Q = std::bit_cast<double>(qBits.load());
  return p;
}

}  // namespace corvane::audioengine
