// The three-band equaliser of a track: band settings, their clamps, the biquad section
// (transposed direct form II, Audio EQ Cookbook designs) and the lock-free holder of a
// band's last applied settings.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane::audioengine {

// One band's settings; the page uses the same keys "freq", "gainDB", "q".
struct EQBandParams {
  double Freq = 0;
  double GainDB = 0;
  double Q = 0;
  bool operator==(const EQBandParams&) const = default;
};

// The three bands of a track's equaliser, in the order they filter.
enum class EQBand { Low, Mid, High };
inline constexpr EQBand kEQBands[] = {EQBand::Low, EQBand::Mid, EQBand::High};

// A band as the window starts it (flat); what a settings file's band takes for a key it
// leaves out.
EQBandParams defaultBand(EQBand band);

// One second-order section. Coefficients are stored divided by a0; z1, z2 are its memory.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  double Process(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x + z2 - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
  void Reset() { z1 = z2 = 0; }
  Biquad ResetStateCopy() const {
    Biquad copy = *this;
    copy.Reset();
    return copy;
  }
  bool IsBypass() const { return b0 == 1 && b1 == 0 && b2 == 0 && a1 == 0 && a2 == 0; }
  // All seven fields back to pass-through: coefficients and memory.
  void setPassThrough() { *this = Biquad{}; }
  // Stores a coefficient set not yet divided by a0; the memory carries on unchanged.
  void setNormalized(double b0, double b1, double b2, double a0, double a1, double a2);

  // Clamp the settings with the band's clamp, then design the section.
  void SetLowShelf(std::int64_t sampleRate, double freq, double gainDB, double q);
  void SetPeaking(std::int64_t sampleRate, double freq, double gainDB, double q);
  void SetHighShelf(std::int64_t sampleRate, double freq, double gainDB, double q);
};

inline constexpr double kShelfSlope = 0.7;

double clampFrequency(std::int64_t sampleRate, double freq, double min, double max);
EQBandParams clampLowShelfParams(std::int64_t sampleRate, double freq, double gainDB);
EQBandParams clampMidPeakParams(std::int64_t sampleRate, double freq, double gainDB, double q);
EQBandParams clampHighShelfParams(std::int64_t sampleRate, double freq, double gainDB);
// The band's own clamp of settings as asked for: the low or high shelf's, or the mid peak's.
EQBandParams clampBand(EQBand band, std::int64_t sampleRate, const EQBandParams& asked);

// Designs one band's left and right sections alike from its settings as asked for, clamped
// by the band's clamp; the sections' memory carries on. The engine's band commands and the
// offline render both design through here, so a band sounds the same in either.
void designBandSections(EQBand band, std::int64_t sampleRate, const EQBandParams& asked,
                        Biquad& left, Biquad& right);

// The last applied settings of one band as three atomic words of IEEE 754 bits.
class atomicEQBandParams {
 public:
  void Store(EQBandParams p);
  EQBandParams Load() const;

 private:
  std::atomic<std::uint64_t> freqBits{0};
  std::atomic<std::uint64_t> gainDBBits{0};
  std::atomic<std::uint64_t> qBits{0};
};

}  // namespace corvane::audioengine
