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

// What the player pulls from. Read blocks while nothing is available and returns the
// number of bytes copied into `into`; 0 means the source is closed for good.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t Read(std::span<std::uint8_t> into) = 0;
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
