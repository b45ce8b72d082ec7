// The stretcher on SoundTouch (LGPL-2.1+, linked dynamically) for the speed, and the
// engine's own PitchResampler for the key. SoundTouch can shift the pitch too, but it
// reorders its stages whenever the shift passes from one side of none to the other (and
// when it starts or stops), and each reordering breaks the sound: a key moved from +1 to
// -1 while playing clicked. Kept at a pitch of its own, SoundTouch only changes tempo,
// which it does without a break at any moment. The key's factor p then sets both: the
// tempo becomes speed / p and the resampler reads p frames per frame, which gives the
// speed back and moves the pitch by p.
//
// SoundTouch takes 32-bit float samples; the engine mixes in doubles, so frames are
// converted on the way in and out.
#include <SoundTouch.h>

#if defined(__SSE3__) || defined(__x86_64__)
#include <pmmintrin.h>
#define CORVANE_HAVE_MXCSR 1
#endif

#include <algorithm>
#include <cmath>
#include <vector>

#include "audioengine/dsp/pitch_resampler.h"
#include "audioengine/dsp/stretcher.h"
#include "audioengine/dsp/tempo.h"

namespace corvane::audioengine {
namespace {

// Debian builds the library with fast-math, whose start-up code, run as the library is
// loaded, switches the loading thread to flush subnormal results to zero and to read
// subnormal inputs as zero; every thread started from it inherits that. The mix must
// keep IEEE arithmetic (its bits are pinned, subnormal filter memory included), so the
// default is put back here, once the library's start-up code has run and before the
// program starts a thread. What the library itself makes then differs, if at all, far
// below the least 16-bit step.
[[maybe_unused]] const bool kIEEESubnormalsRestored = [] {
#if defined(CORVANE_HAVE_MXCSR)
  _mm_setcsr(_mm_getcsr() & ~(_MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON));
#endif
  return true;
}();

constexpr int kChannels = 2;
// Frames converted per call into and out of the library, so its scratch stays small.
constexpr std::size_t kScratchFrames = 1024;
// SoundTouch's time-stretch cuts the sound into sequences and splices each where it best
// matches the last within a seek window. Left to itself it lengthens both at low tempos
// (up to 125 ms and 25 ms), which doubles what it holds back and delays a change of speed
// by a whole sequence: at 0.75 a change was heard 120 ms after a gain change, at 0.25
// later still. Fixed at these lengths the change comes within 60 ms of a gain change at
// any speed.
constexpr int kSequenceMs = 50;
constexpr int kSeekWindowMs = 15;

class SoundTouchStretcher final : public Stretcher {
 public:
  explicit SoundTouchStretcher(std::int64_t sampleRate)
      : scratch_(kChannels * kScratchFrames), converted_(kChannels * kScratchFrames) {
    touch_.setSampleRate(static_cast<unsigned>(sampleRate));
    touch_.setChannels(kChannels);
    touch_.setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
    touch_.setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
    touch_.setSetting(SETTING_USE_QUICKSEEK, 1);
    out_.reserve(kChannels * 16 * kScratchFrames);
    warmUp();
  }

  void setTempo(double speed, double semitones) override {
    pitch_ = std::pow(2.0, semitones / 12);
    tempo_ = speed / pitch_;
    touch_.setTempo(tempo_);
    resampler_.setRatio(pitch_);
  }

  void put(std::span<const double> frames) override {
    for (std::size_t at = 0; at < frames.size(); at += scratch_.size()) {
      const std::size_t n = std::min(scratch_.size(), frames.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        // A NaN or an infinity would spoil the overlap search for the rest of the stream;
        // the master stage would have silenced that one sample anyway.
        const double x = frames[at + i];
        scratch_[i] = std::isfinite(x) ? static_cast<float>(x) : 0.0f;
      }
      touch_.putSamples(scratch_.data(), static_cast<unsigned>(n / kChannels));
      for (;;) {
        const unsigned got = touch_.receiveSamples(scratch_.data(), kScratchFrames);
        if (got == 0) break;
        std::copy_n(scratch_.data(), kChannels * got, converted_.data());
        resampler_.process(std::span<const double>(converted_).first(kChannels * got), out_);
      }
    }
  }

  std::int64_t receive(std::span<double> out) override {
    const std::size_t n = std::min(out.size() / kChannels * kChannels, out_.size() - outHead_);
    std::copy_n(out_.data() + outHead_, n, out.data());
    outHead_ += n;
    if (outHead_ == out_.size()) {
      out_.clear();
      outHead_ = 0;
    }
    return static_cast<std::int64_t>(n / kChannels);
  }

  // What SoundTouch holds is song frames; what the resampler holds went through SoundTouch
  // at the tempo, each frame standing for tempo song frames.
  std::int64_t latency() const override {
    return touch_.numUnprocessedSamples() +
           std::llround(static_cast<double>(resampler_.heldFrames()) * tempo_);
  }

  void clear() override {
    touch_.clear();
    resampler_.clear();
    out_.clear();
    outHead_ = 0;
  }

 private:
  // SoundTouch's buffers grow to the largest burst they have held and keep that size. One
  // burst larger than any a block of the engine's makes (four blocks of silence at once,
  // at the lowest tempo that speed and key give) sizes them now, so that playing does not
  // allocate in the library later.
  void warmUp() {
    setTempo(kMinSpeed, kMaxKeyShift);
    std::vector<float> silence(kChannels * 4 * kScratchFrames, 0.0f);
    touch_.putSamples(silence.data(), 4 * kScratchFrames);
    while (touch_.receiveSamples(silence.data(), 4 * kScratchFrames) > 0) {
    }
    clear();
    setTempo(1, 0);
  }

  soundtouch::SoundTouch touch_;
  PitchResampler resampler_;
  double tempo_ = 1, pitch_ = 1;
  std::vector<float> scratch_;
  std::vector<double> converted_;
  std::vector<double> out_;  // output ready from outHead_ on
  std::size_t outHead_ = 0;
};

}  // namespace

std::unique_ptr<Stretcher> makeStretcher(std::int64_t sampleRate) {
  return std::make_unique<SoundTouchStretcher>(sampleRate);
}

std::int64_t stretcherTailFrames(std::int64_t sampleRate) {
  // The last frames of a stream come out up to 42 ms past its nominal end (measured over
  // speeds 0.25 to 2 and keys -12 to 12; the most at fast speeds and low keys, where
  // SoundTouch runs at a tempo up to 4): a tenth of a second is given.
  return sampleRate / 10;
}

}  // namespace corvane::audioengine
