#include "audioengine/dsp/tempo_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::audioengine {

namespace {

// Output room kept at hand: a block stretched to a quarter of the speed, and the bursts
// the stretcher gives, fit many times over, so playback never allocates here.
constexpr std::int64_t kReservedOutputFrames = 32 * TempoStage::kBlockFrames;
// Frames asked of the stretcher per receive call.
constexpr std::int64_t kReceiveFrames = 4096;

}  // namespace

std::int64_t stretchedStreamLength(std::int64_t frames, double speed, std::int64_t sampleRate) {
  return stretchedLength(frames, speed) + stretcherTailFrames(sampleRate);
}

TempoStage::TempoStage(std::unique_ptr<Stretcher> stretcher, std::int64_t sampleRate)
    : stretcher_(std::move(stretcher)),
      tailFrames_(stretcherTailFrames(sampleRate)),
      block_(static_cast<std::size_t>(2 * kBlockFrames)),
      out_(static_cast<std::size_t>(2 * kReservedOutputFrames)) {
  restart({});
}

void TempoStage::restart(TempoSettings tempo) {
  stretcher_->clear();
  stretcher_->setTempo(tempo.Speed, tempo.Key);
  pending_ = applied_ = tempo;
  pendingAfter_ = 0;
  gathered_ = 0;
  outHead_ = outCount_ = 0;
  produced_ = 0;
  earlierLength_ = 0;
  fedAtSpeed_ = 0;
  segmentSpeed_ = tempo.Speed;
  finished_ = false;
}

void TempoStage::setTempo(TempoSettings tempo) {
  pending_ = tempo;
  pendingAfter_ = 0;
}

void TempoStage::push(std::span<const double> frames) {
  while (!frames.empty()) {
    const auto n = std::min<std::size_t>(frames.size(),
                                         static_cast<std::size_t>(2 * (kBlockFrames - gathered_)));
    std::copy_n(frames.begin(), n, block_.begin() + 2 * gathered_);
    gathered_ += static_cast<std::int64_t>(n / 2);
    frames = frames.subspan(n);
    if (gathered_ == kBlockFrames) {
      feedBlock(block_);
      gathered_ = 0;
    }
  }
}

void TempoStage::setTempoFromHere(TempoSettings tempo) {
  endBlock();
  pending_ = tempo;
  // Fed at the old tempo, the stretcher keeps about as much unworked as it holds now, so
  // once that much more is in, its work has reached this frame.
  pendingAfter_ = stretcher_->latency();
}

void TempoStage::endBlock() {
  if (gathered_ == 0) return;
  feedBlock(std::span<const double>(block_).first(static_cast<std::size_t>(2 * gathered_)));
  gathered_ = 0;
}

void TempoStage::feedBlock(std::span<const double> block) {
  if (!(pending_ == applied_) && pendingAfter_ <= 0) {
    stretcher_->setTempo(pending_.Speed, pending_.Key);
    if (pending_.Speed != segmentSpeed_) {
      earlierLength_ += static_cast<double>(fedAtSpeed_) / segmentSpeed_;
      fedAtSpeed_ = 0;
      segmentSpeed_ = pending_.Speed;
    }
    applied_ = pending_;
  }
  stretcher_->put(block);
  fedAtSpeed_ += static_cast<std::int64_t>(block.size() / 2);
  pendingAfter_ -= static_cast<std::int64_t>(block.size() / 2);
  receiveReady();
}

void TempoStage::receiveReady() {
  for (;;) {
    double* tail = reserveOutput(kReceiveFrames);
    const std::int64_t got =
        stretcher_->receive(std::span<double>(tail, static_cast<std::size_t>(2 * kReceiveFrames)));
    outCount_ += got;
    produced_ += got;
    if (got < kReceiveFrames) return;
  }
}

// Room for `frames` more frames after those held: the held frames move to the front
// first, and only a burst larger than everything reserved makes the buffer grow.
double* TempoStage::reserveOutput(std::int64_t frames) {
  const auto capacity = static_cast<std::int64_t>(out_.size() / 2);
  if (outHead_ + outCount_ + frames > capacity) {
    std::memmove(out_.data(), out_.data() + 2 * outHead_,
                 static_cast<std::size_t>(2 * outCount_) * sizeof(double));
    outHead_ = 0;
    if (outCount_ + frames > capacity)
      out_.resize(static_cast<std::size_t>(2 * (outCount_ + frames)));
  }
  return out_.data() + 2 * (outHead_ + outCount_);
}

std::int64_t TempoStage::lengthSoFar() const {
  return std::llround(earlierLength_ + static_cast<double>(fedAtSpeed_) / segmentSpeed_);
}

void TempoStage::finish() {
  if (finished_) return;
  endBlock();
  // Silence, in whole blocks at the speed of the last one, until the stream's length is
  // out; it counts for nothing in the length.
  const std::int64_t length = lengthSoFar() + tailFrames_;
  std::fill(block_.begin(), block_.end(), 0.0);
  // At most twice the output still due (the highest speed halves it) and what is held;
  // a stretcher that gave less would leave silence, never a hang.
  const std::int64_t blocks =
      (2 * (length - produced_) + stretcher_->latency()) / kBlockFrames + 16;
  for (std::int64_t i = 0; i < blocks && produced_ < length; ++i) {
    stretcher_->put(block_);
    receiveReady();
  }
  if (produced_ < length) {
    const std::int64_t missing = length - produced_;
    std::fill_n(reserveOutput(missing), 2 * missing, 0.0);
    outCount_ += missing;
    produced_ += missing;
  }
  const std::int64_t extra = std::min(produced_ - length, outCount_);
  outCount_ -= extra;
  produced_ -= extra;
  finished_ = true;
}

std::int64_t TempoStage::take(std::span<double> out) {
  const std::int64_t n =
      std::min<std::int64_t>(outCount_, static_cast<std::int64_t>(out.size() / 2));
  std::copy_n(out_.data() + 2 * outHead_, 2 * n, out.data());
  outHead_ += n;
  outCount_ -= n;
  if (outCount_ == 0) outHead_ = 0;
  return n;
}

std::int64_t TempoStage::heldFrames() const {
  return finished_ ? 0 : gathered_ + stretcher_->latency();
}

}  // namespace corvane::audioengine
