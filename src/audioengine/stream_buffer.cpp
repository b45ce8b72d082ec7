/*
 * Implements the ring with one mutex guarding positions and counts, and one condition variable
 * woken on every change a waiter may wait for: new bytes, freed room, reset, close and interrupt.
 * Reading takes two steps. Read copies the oldest bytes and tags them with the current generation.
 * Take frees them only if no Reset or Close has raised the generation since.
 */
#include "audioengine/stream_buffer.h"

#include <algorithm>
#include <cstring>

namespace corvane::audioengine {

streamBuffer::streamBuffer(std::int64_t capacity) : data(static_cast<std::size_t>(capacity)) {}

std::int64_t streamBuffer::Write(std::span<const std::uint8_t> p) {
  std::lock_guard lock(mu);
  if (closed) return 0;
  const auto capacity = static_cast<std::int64_t>(data.size());
  // A partial store is possible: with 3 bytes free and 10 offered, 3 are stored and 3 returned.
  const std::int64_t n = std::min(capacity - used, static_cast<std::int64_t>(p.size()));
  if (n == 0) return 0;
  // A write that passes the end wraps around. With capacity 8, writePos 6 and n 5, 2 bytes go to
  // 6..7, 3 go to 0..2, and writePos becomes 3.
  const std::int64_t first = std::min(n, capacity - writePos);
  std::memcpy(data.data() + writePos, p.data(), static_cast<std::size_t>(first));
  if (n > first) std::memcpy(data.data(), p.data() + first, static_cast<std::size_t>(n - first));
  writePos = (writePos + n) % capacity;
  used += n;
  cond.notify_all();
  return n;
}

Pull streamBuffer::Read(std::span<std::uint8_t> p) {
  std::unique_lock lock(mu);
  cond.wait(lock, [&] { return used > 0 || closed; });
  // Closed wins even when bytes are still held.
  if (closed) return {};
  const auto capacity = static_cast<std::int64_t>(data.size());
  // Read moves neither readPos nor used, so a second Read without a Take copies the same bytes
  // again.
  const std::int64_t n = std::min(used, static_cast<std::int64_t>(p.size()));
  const std::int64_t first = std::min(n, capacity - readPos);
  std::memcpy(p.data(), data.data() + readPos, static_cast<std::size_t>(first));
  if (n > first) std::memcpy(p.data() + first, data.data(), static_cast<std::size_t>(n - first));
  return {.bytes = n, .generation = generation};
}

bool streamBuffer::Take(const Pull& pull, std::int64_t bytes) {
  std::lock_guard lock(mu);
  if (closed || pull.generation != generation) return false;
  // The ring has one reader, so what its Read copied is still the oldest part held.
  const std::int64_t n = std::clamp<std::int64_t>(bytes, 0, std::min(pull.bytes, used));
  readPos = (readPos + n) % static_cast<std::int64_t>(data.size());
  used -= n;
  taken += static_cast<std::uint64_t>(n);
  // This wakes an engine loop waiting in WaitForRoom.
  cond.notify_all();
  return true;
}

std::int64_t streamBuffer::AvailableWrite() const {
  std::lock_guard lock(mu);
  return static_cast<std::int64_t>(data.size()) - used;
}

std::int64_t streamBuffer::Used() const {
  std::lock_guard lock(mu);
  return used;
}

streamBuffer::Fill streamBuffer::fill() const {
  std::lock_guard lock(mu);
  return {.used = used, .taken = taken};
}

void streamBuffer::Reset() {
  std::lock_guard lock(mu);
  readPos = writePos = used = 0;
  // Raising the generation makes Take refuse any Pull made before the reset.
  ++generation;
  cond.notify_all();
}

void streamBuffer::Close() {
  std::lock_guard lock(mu);
  closed = true;
  ++generation;
  cond.notify_all();
}

bool streamBuffer::Closed() const {
  std::lock_guard lock(mu);
  return closed;
}

void streamBuffer::WaitForRoom(std::int64_t bytes) {
  std::unique_lock lock(mu);
  cond.wait(lock, [&] {
    return interrupted || closed || static_cast<std::int64_t>(data.size()) - used >= bytes;
  });
  // The flag is cleared whatever ended the wait, so one Interrupt releases one wait. An Interrupt
  // made before the call makes it return at once.
  interrupted = false;
}

void streamBuffer::Interrupt() {
  std::lock_guard lock(mu);
  interrupted = true;
  cond.notify_all();
}

}  // namespace corvane::audioengine
