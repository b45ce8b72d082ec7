// The stretcher's place on the mixed stereo sum, shared by playback and the offline render
// so that both make the same samples. The sum comes in as it is mixed, in pieces of any
// size, and reaches the stretcher in fixed blocks counted from the stream's start (a start
// point: a Play, a seek, an export's first frame), each block at the tempo set before it
// began. At the stream's end silence pushes the stretcher's tail out and the whole output
// is made exactly its defined length: the frames taken in at each speed divided by that
// speed, and the stretcher's tail (streamLength).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audioengine/dsp/stretcher.h"
#include "audioengine/dsp/tempo.h"

namespace corvane::audioengine {

// The length of a stream of `frames` frames stretched at `speed` throughout.
std::int64_t stretchedStreamLength(std::int64_t frames, double speed, std::int64_t sampleRate);

class TempoStage {
 public:
  // The blocks the stretcher is fed: the playback chunk, so that playback feeds each
  // chunk as it mixes it while the render feeds its larger batches in the same blocks.
  static constexpr std::int64_t kBlockFrames = 1024;

  TempoStage(std::unique_ptr<Stretcher> stretcher, std::int64_t sampleRate);

  // Starts a new stream at `tempo`; everything held, in and out, is dropped.
  void restart(TempoSettings tempo);
  // The tempo of the blocks that start from now on. A block already begun keeps the tempo
  // it began with, so a change lands on a block boundary.
  void setTempo(TempoSettings tempo);
  // The tempo of the frames pushed from now on, as near this frame as the stretcher allows
  // (a change at the loop's seam): the block being gathered ends here, shorter than the
  // others, and the new tempo waits until the stretcher has worked through the frames it
  // holds, about its latency further on, so that those still sound at the old one.
  void setTempoFromHere(TempoSettings tempo);
  // The tempo of the block being gathered (the last one set).
  const TempoSettings& tempo() const { return pending_; }
  // The speed of the last block fed: the speed of the output coming out now.
  double outputSpeed() const { return applied_.Speed; }

  // Takes mixed frames in (interleaved stereo); every full block goes through.
  void push(std::span<const double> frames);
  // Ends the stream: the partial block goes through, then blocks of silence until the
  // stretcher's tail is out, and the output is cut to the stream's length. Nothing is
  // pushed until a restart.
  void finish();
  bool finished() const { return finished_; }

  // Frames of output ready to be taken.
  std::int64_t available() const { return outCount_; }
  // Moves up to out.size() / 2 frames of output into `out`; returns how many it moved.
  std::int64_t take(std::span<double> out);
  // Input frames taken in whose sound has not come out yet: the partial block and what
  // the stretcher holds.
  std::int64_t heldFrames() const;

 private:
  void endBlock();
  void feedBlock(std::span<const double> block);
  void receiveReady();
  double* reserveOutput(std::int64_t frames);
  std::int64_t lengthSoFar() const;

  std::unique_ptr<Stretcher> stretcher_;
  std::int64_t tailFrames_;
  TempoSettings pending_, applied_;
  std::int64_t pendingAfter_ = 0;  // frames still to feed before pending_ may apply
  std::vector<double> block_;      // the block being gathered
  std::int64_t gathered_ = 0;
  std::vector<double> out_;  // output ready, frames [outHead_, outHead_ + outCount_)
  std::int64_t outHead_ = 0, outCount_ = 0;
  std::int64_t produced_ = 0;  // frames of output made since the start
  // The stream's length so far: the output of the frames fed at earlier speeds, and the
  // frames fed at the current speed since it began.
  double earlierLength_ = 0;
  std::int64_t fedAtSpeed_ = 0;
  double segmentSpeed_ = 1;
  bool finished_ = false;
};

}  // namespace corvane::audioengine
