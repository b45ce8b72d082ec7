// output/: the sound output: the interface the engine plays through, its ALSA
// implementation (device, player and the player's ring) and a silent output. It includes
// nothing else of the engine.
//
// The sound output as the engine sees it: a context opened for one format, and a player
// that pulls bytes from a source on the output's own thread. The program plays through
// ALSA, the command-line renderer through a silent output, the tests through doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "support/error.h"

namespace corvane::audioengine {

// What one Read brought: the bytes copied, and which filling of the source they belong
// to (a source that is emptied starts a new one).
struct Pull {
  std::int64_t bytes = 0;
  std::uint64_t generation = 0;
};

// What the player pulls from, on its own thread. A pull is two steps, so that the player
// can wait for bytes without its own lock and still make them its own under that lock, in
// the very step in which the source lets them go; a byte is then always counted by one of
// the two, never by both or neither:
//  - Read waits while nothing is held, then copies the oldest bytes held into `into`.
//    They stay the source's. 0 bytes means the source is closed for good.
//  - Take gives up the first `bytes` of what a Read copied. When the source has been
//    emptied since that Read (a halt), the copy is of discarded audio: nothing is given
//    up and Take returns false.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Pull Read(std::span<std::uint8_t> into) = 0;
  virtual bool Take(const Pull& pull, std::int64_t bytes) = 0;
};

struct OutputOptions {
  std::int64_t sampleRate = 0;
  int channelCount = 2;  // interleaved, signed 16-bit little-endian samples
  std::int64_t bufferMilliseconds = 50;
};

class OutputPlayer {
 public:
  virtual ~OutputPlayer() = default;
  // The error that ended the player, if any.
  virtual std::optional<support::Error> error() const = 0;
  // Sets the player's own buffer size; false when this player cannot change it.
  virtual bool setBufferSize(std::int64_t bytes) = 0;
  // Starts (or resumes) playing; returns at once.
  virtual void start() = 0;
  // Nothing more is played; bytes already pulled stay in the player's buffer.
  virtual void pause() = 0;
  // Drops the bytes pulled but not yet played.
  virtual void reset() = 0;
  // Bytes pulled from the source that have not been played yet.
  virtual std::int64_t unplayedBytes() const = 0;
  // Stops for good: the source is never read again.
  virtual void close() = 0;
};

class OutputContext {
 public:
  virtual ~OutputContext() = default;
  // Blocks until the device has finished opening, successfully or not.
  virtual void waitReady() = 0;
  // The error of opening or of the device since, if any.
  virtual std::optional<support::Error> error() const = 0;
  // A player pulling from `source`, which must outlive it. Failures show in its error().
  virtual std::unique_ptr<OutputPlayer> newPlayer(ByteSource& source) = 0;
};

// How an engine opens its output; it is called on the first successful load.
using OutputFactory =
    std::function<support::Result<std::unique_ptr<OutputContext>>(const OutputOptions&)>;

}  // namespace corvane::audioengine
