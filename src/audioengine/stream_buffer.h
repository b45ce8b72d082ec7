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
  // Waits while the ring is empty and open; returns 0 at once when closed.
  std::int64_t Read(std::span<std::uint8_t> p) override;
  std::int64_t AvailableWrite() const;
  std::int64_t Used() const;
  // Drops every byte held; a closed ring stays closed.
  void Reset();
  // Closes for good and releases a blocked reader.
  void Close();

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
  bool closed = false;
  bool interrupted = false;
};

}  // namespace corvane::audioengine
