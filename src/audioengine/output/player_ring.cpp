/*
 * Moves bytes through the ring: append writes after the held bytes, copyFront reads from head_,
 * drop advances head_, and resize rebuilds with the kept bytes from index 0.
 */
#include "audioengine/output/player_ring.h"

#include <algorithm>
#include <cstring>

namespace corvane::audioengine {

void PlayerRing::append(const std::uint8_t* from, std::int64_t count) {
  std::int64_t tail = (head_ + held_) % size();
  while (count > 0) {
    // A copy splits at the array's end: tail 6 of size 8 with count 5 gives pieces 2 then 3.
    const std::int64_t piece = std::min(count, size() - tail);
    std::memcpy(bytes_.data() + tail, from, static_cast<std::size_t>(piece));
    from += piece;
    count -= piece;
    held_ += piece;
    tail = (tail + piece) % size();
  }
}

void PlayerRing::copyFront(std::uint8_t* into, std::int64_t count) const {
  std::int64_t at = head_;
  while (count > 0) {
    const std::int64_t piece = std::min(count, size() - at);
    std::memcpy(into, bytes_.data() + at, static_cast<std::size_t>(piece));
    into += piece;
    count -= piece;
    at = (at + piece) % size();
  }
}

void PlayerRing::drop(std::int64_t count) {
  count = std::min(count, held_);
  head_ = (head_ + count) % size();
  held_ -= count;
  // An empty ring restarts at index 0, so the next append needs no wrap.
  if (held_ == 0) head_ = 0;
}

void PlayerRing::resize(std::int64_t size) {
  std::vector<std::uint8_t> resized(static_cast<std::size_t>(size));
  const std::int64_t kept = std::min(held_, size);
  copyFront(resized.data(), kept);
  bytes_ = std::move(resized);
  head_ = 0;
  held_ = kept;
}

}  // namespace corvane::audioengine
