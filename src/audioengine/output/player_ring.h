// The player's own buffer: a ring of bytes between what it pulls from its source and
// what it writes to the device. Not thread-safe; the player guards it with its lock.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::audioengine {

class PlayerRing {
 public:
  explicit PlayerRing(std::int64_t size) : bytes_(static_cast<std::size_t>(size)) {}

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t held() const { return held_; }
  std::int64_t room() const { return size() - held_; }

  // Appends `count` bytes (at most room()).
  void append(const std::uint8_t* from, std::int64_t count);
  // Copies the oldest `count` bytes (at most held()) to `into`; they stay held.
  void copyFront(std::uint8_t* into, std::int64_t count) const;
  // Lets the oldest `count` bytes go (at most held()).
  void drop(std::int64_t count);
  void clear() { head_ = held_ = 0; }
  // A new size (may throw); the oldest bytes are kept, what no longer fits (the newest)
  // is dropped.
  void resize(std::int64_t size);

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t head_ = 0;  // index of the oldest byte
  std::int64_t held_ = 0;
};

}  // namespace corvane::audioengine
