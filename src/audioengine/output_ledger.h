// The chunks sent to the sound output since the last halt, each with the song frames it
// stands for: as many as its frames when unstretched, its frames times the speed it was
// stretched at otherwise. Walking back over the chunks still queued turns "so many frames
// still to play" into "so many song frames still to hear", across changes of speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::audioengine {

class outputLedger {
 public:
  // More chunks than the ring and the player hold together.
  static constexpr std::size_t kCapacity = 32;

  void clear() { count_ = 0; }
  // A chunk of `frames` output frames standing for `songFrames` song frames was sent.
  void add(std::int64_t frames, double songFrames);
  // The song frames that the last `frames` output frames sent stand for; frames older
  // than the chunks kept count one for one.
  std::int64_t songFramesOfLast(std::int64_t frames) const;

 private:
  struct entry {
    std::int64_t frames;
    double songFrames;
  };
  std::array<entry, kCapacity> entries_{};
  std::size_t first_ = 0;  // the oldest entry
  std::size_t count_ = 0;
};

}  // namespace corvane::audioengine
