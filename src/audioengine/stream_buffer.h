// The fixed-size byte ring between the engine loop, which writes whole chunks of 16-bit
// audio, and the sound output, which pulls from it on its own thread. The writer never
// blocks; the reader blocks while the ring is empty; closing releases a reader for good.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "audioengine/output/sound_output.h"

namespace corvane::audioengine {

class streamBuffer final : public ByteSource {
 public:
  // An empty, open ring of `capacity` bytes (greater than 0), allocated once.
  explicit streamBuffer(std::int64_t capacity);

  // Stores as much of `p` as fits and returns that count; 0 when closed or full.
  std::int64_t Write(std::span<const std::uint8_t> p);
  // Waits while the ring is empty and open, then copies the oldest bytes into `p`; they
  // stay held (counted in Used) until Take. Returns 0 bytes at once when closed.
  Pull Read(std::span<std::uint8_t> p) override;
  // Lets go of the first `bytes` that a Read copied, unless Reset or Close came since.
  bool Take(const Pull& pull, std::int64_t bytes) override;
  std::int64_t AvailableWrite() const;
  std::int64_t Used() const;
  // Used, and how many bytes a reader has taken in all: a reader's own count changes
  // only together with the second, so two reads of it around that count show whether
  // the count and Used agree.
  struct Fill {
    std::int64_t used = 0;
    std::uint64_t taken = 0;
  };
  Fill fill() const;
  // Drops every byte held, also those a reader has copied and not yet taken; a closed
  // ring stays closed.
  void Reset();
  // Closes for good and releases a blocked reader.
  void Close();
  bool Closed() const;

  // The engine loop waits here instead of spinning while the ring has no room for a
  // chunk. Returns when at least `bytes` are free, the ring is closed, or Interrupt was
  // called since the last wait returned (the engine interrupts when a command is queued
  // or its lifetime ends, so commands are answered at once during playback).
  void WaitForRoom(std::int64_t bytes);
  void Interrupt();

 private:
  mutable std::mutex mu;
  std::condition_variable cond;
  std::vector<std::uint8_t> data;
  std::int64_t readPos = 0;
  std::int64_t writePos = 0;
  std::int64_t used = 0;
  std::uint64_t generation = 0;  // counts the Resets
  std::uint64_t taken = 0;
  bool closed = false;
  bool interrupted = false;
};

}  // namespace corvane::audioengine
