// The engine's view of a time-stretch and pitch-shift library: one stereo stream in, one
// out, played at a speed and shifted by a number of semitones. The mix path knows only
// this interface (through TempoStage); makeStretcher gives the library's implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace corvane::audioengine {

class Stretcher {
 public:
  virtual ~Stretcher() = default;

  // The speed factor and key shift for the frames put from now on.
  virtual void setTempo(double speed, double semitones) = 0;
  // Takes interleaved stereo frames in; any count.
  virtual void put(std::span<const double> frames) = 0;
  // Moves up to out.size() / 2 ready frames into `out` (interleaved stereo) and returns
  // how many it moved.
  virtual std::int64_t receive(std::span<double> out) = 0;
  // Input frames taken in whose sound has not come out yet: the stretcher's latency.
  // A stream is ended by putting silence in after its last frame until its sound is out.
  virtual std::int64_t latency() const = 0;
  // Forgets every frame held, in and out: the next frames put start a new stream, whose
  // first frame comes out first.
  virtual void clear() = 0;
};

// The stretcher for stereo at `sampleRate`, at speed 1 and key 0. Throws std::bad_alloc
// when out of memory.
std::unique_ptr<Stretcher> makeStretcher(std::int64_t sampleRate);

// How far past a stream's nominal end (its frames divided by the speed) the sound of its
// last frames can still come out of makeStretcher's stretcher: a stream is given that
// much more at its end, so that none of it is cut.
std::int64_t stretcherTailFrames(std::int64_t sampleRate);

}  // namespace corvane::audioengine
