#include "audioengine/mix_renderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "audioengine/dsp/mixing.h"
#include "audioengine/dsp/tempo_stage.h"
#include "audioengine/wav/wav_writer.h"
#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Error;
using support::Status;

namespace {

// The largest sample rate whose byte rate (4 x rate) fits the header's 32-bit field.
constexpr std::int64_t kMaxExportSampleRate = 0xFFFFFFFFLL / 4;

// Blocks filtered per batch, and batches that the second render thread may run ahead of
// the first: enough that the threads seldom wait for each other (on a busy machine every
// wait can cost a time slice), few enough that the track buffers stay in the cache.
constexpr std::int64_t kBlocksPerBatch = 8;
constexpr std::int64_t kBatchFrames = kExportBlockFrames * kBlocksPerBatch;
constexpr std::int64_t kAheadBatches = 4;

// The error that an exception inside the render stands for.
Error renderError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return Error::wrap("render mix", support::systemError(ENOMEM));
  } catch (const std::system_error& error) {
    if (error.code().category() == std::generic_category() ||
        error.code().category() == std::system_category()) {
      return Error::wrap("render mix", support::systemError(error.code().value()));
    }
    return Error("render mix: " + std::string(error.what()));
  } catch (const std::exception& error) {
    return Error("render mix: " + std::string(error.what()));
  } catch (...) {
    return Error("render mix: unknown failure");
  }
}

// One audible track of the render: its source, its gain and its own copies of the sections.
struct TrackJob {
  TrackSource* source;
  ChannelGains gains;
  Biquad lowLeft, midLeft, highLeft, lowRight, midRight, highRight;
};

// The batches that pass from the second render thread to the first: how many it has
// filtered, how many the first has summed, and a stop that either side can call.
class BatchHandoff {
 public:
  // The second thread waits for a free slot for `batch`; false when the render stops.
  bool waitForSlot(std::int64_t batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || batch - summed_ < kAheadBatches; });
    return !stopped_;
  }
  void filled() {
    update([this] { ++filled_; });
  }
  void failed(Error error) {
    update([&] {
      if (!failure_) failure_ = std::move(error);
      stopped_ = true;
    });
  }
  // The first thread waits until `batch` is filtered; the second thread's error if it
  // failed instead.
  Status waitFilled(std::int64_t batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || filled_ > batch; });
    if (failure_) return support::fail(*failure_);
    return {};
  }
  void summed() {
    update([this] { ++summed_; });
  }
  void stop() {
    update([this] { stopped_ = true; });
  }

 private:
  template <typename Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t filled_ = 0;
  std::int64_t summed_ = 0;
  bool stopped_ = false;
  std::optional<Error> failure_;
};

// Renders the mix batch by batch into a ring of mix buffers, which start cleared and are
// cleared again once their batch is converted. With two threads, a helper starts each
// batch: it adds the first half of the audible tracks into the batch's mix buffer, running
// up to kAheadBatches batches ahead; the calling thread then adds the other half into the
// same buffer, converts and writes. The tracks thus go into one buffer in track order
// starting from 0, block by block, exactly as one thread mixing every track in turn, and
// each track's source and filters (whose memory carries from block to block) belong to one
// thread for the whole render. The filters run once per export block, so anything they
// log is logged per block, as with one thread. The master stage and the writes stay with
// the thread that adds the last tracks: the bytes and the sums it makes are then in its
// own cache, where handing them to the other core costs about what it would save.
class MixRenderer {
 public:
  // Renders frames [0, range.First + range.Count) and hands on those of the range, through
  // a stretcher at `tempo` unless that is speed 1 and key 0.
  MixRenderer(std::int64_t sampleRate, FrameRange range, std::span<const RenderTrack> tracks,
              const TempoSettings& tempo)
      : frames_(range.First + range.Count), first_(range.First) {
    const bool anySoloed =
        std::any_of(tracks.begin(), tracks.end(), [](const RenderTrack& t) { return t.Solo; });
    const auto heard = [anySoloed](const RenderTrack& t) {
      return isHeard(t.Muted, t.Gain, t.Solo, anySoloed);
    };
    const auto audible = std::count_if(tracks.begin(), tracks.end(), heard);
    if (audible >= 2 && frames_ > kBatchFrames && std::thread::hardware_concurrency() > 1) {
      helperJobs_ = static_cast<std::size_t>((audible + 1) / 2);
      slots_ = kAheadBatches;
    }
    jobs_.reserve(static_cast<std::size_t>(audible));
    for (const RenderTrack& track : tracks) {
      if (!heard(track)) continue;
      jobs_.push_back(
          TrackJob{track.Source, panGains(track.Gain, track.Pan), track.LowShelf.ResetStateCopy(),
                   track.MidPeak.ResetStateCopy(), track.HighShelf.ResetStateCopy(),
                   track.lowShelfRight.ResetStateCopy(), track.midPeakRight.ResetStateCopy(),
                   track.highShelfRight.ResetStateCopy()});
    }
    mixes_.resize(static_cast<std::size_t>(slots_ * 2 * kBatchFrames));  // cleared
    bytes_.resize(4 * kBatchFrames);
    if (!tempo.isOriginal()) {
      stage_.emplace(makeStretcher(sampleRate), sampleRate);
      stage_->restart(tempo);
      stretched_.resize(static_cast<std::size_t>(2 * kBatchFrames));
    }
  }

  // Renders every batch and hands its bytes to `write`, which returns the error of a
  // failed write; the render stops at the first failure of any kind, and the helper
  // thread has ended when this returns.
  template <typename Write>
  Status run(Write&& write, const RenderHooks& hooks) {
    BatchHandoff handoff;
    // Stops and joins the helper on every way out of here, an exception's included.
    struct Helper {
      BatchHandoff& handoff;
      std::thread thread;
      ~Helper() {
        handoff.stop();
        if (thread.joinable()) thread.join();
      }
    } helper{handoff, {}};
    if (helperJobs_ > 0) {
      try {
        if (hooks.at) hooks.at(RenderStep::StartHelper);
        helper.thread = std::thread([this, &handoff, &hooks] { helperLoop(handoff, hooks); });
      } catch (...) {
        // No second thread (the system refused one): this one mixes every track, with
        // the same result.
        helperJobs_ = 0;
      }
    }
    try {
      return mainLoop(handoff, write, hooks, helper.thread.joinable());
    } catch (...) {
      return support::fail(renderError(std::current_exception()));
    }
  }

  // Hands on the clicks of `countIn`, through the master stage, before the mix.
  template <typename Write>
  Status writeCountIn(const ClickTrack& clicks, const CountIn& countIn, Write&& write) {
    const std::span<double> block(mixes_.data(), static_cast<std::size_t>(2 * kBatchFrames));
    for (std::int64_t at = 0; at < countIn.frames(); at += kBatchFrames) {
      const std::int64_t n = std::min(kBatchFrames, countIn.frames() - at);
      const std::span<double> part = block.first(static_cast<std::size_t>(2 * n));
      clicks.render(countIn, at, part);
      encodePCM16(part, bytes_.data());
      std::fill(part.begin(), part.end(), 0.0);  // the mix's buffers start cleared
      if (auto status = write(bytes_.data(), n); !status) return status;
    }
    return {};
  }

 private:
  std::int64_t batches() const { return (frames_ + kBatchFrames - 1) / kBatchFrames; }
  std::int64_t framesOf(std::int64_t batch) const {
    return std::min(kBatchFrames, frames_ - batch * kBatchFrames);
  }
  double* mixOf(std::int64_t batch) { return mixes_.data() + (batch % slots_) * 2 * kBatchFrames; }
  void clearMix(std::int64_t batch) { std::fill_n(mixOf(batch), 2 * framesOf(batch), 0.0); }

  void helperLoop(BatchHandoff& handoff, const RenderHooks& hooks) {
    try {
      for (std::int64_t batch = 0; batch < batches(); ++batch) {
        if (!handoff.waitForSlot(batch)) return;
        if (hooks.at) hooks.at(RenderStep::HelperBatch);
        if (auto status = mixTracks(0, helperJobs_, batch); !status) {
          handoff.failed(std::move(status.error()));
          return;
        }
        handoff.filled();
      }
    } catch (...) {
      handoff.failed(renderError(std::current_exception()));
    }
  }

  template <typename Write>
  Status mainLoop(BatchHandoff& handoff, Write& write, const RenderHooks& hooks, bool helped) {
    const std::size_t ownFirst = helped ? helperJobs_ : 0;
    for (std::int64_t batch = 0; batch < batches(); ++batch) {
      if (hooks.at) hooks.at(RenderStep::Batch);
      if (helped) {
        if (auto status = handoff.waitFilled(batch); !status) return status;
      }
      if (auto status = mixTracks(ownFirst, jobs_.size(), batch); !status) return status;
      const std::int64_t n = framesOf(batch);
      // Frames before the range are rendered for the filters' sake only.
      const std::int64_t skip = std::clamp<std::int64_t>(first_ - batch * kBatchFrames, 0, n);
      const std::span<const double> sum(mixOf(batch) + 2 * skip,
                                        static_cast<std::size_t>(2 * (n - skip)));
      if (stage_) {
        stage_->push(sum);
      } else {
        encodePCM16(sum, bytes_.data());
      }
      // Cleared for the batch that takes the slot next while it is in this thread's cache;
      // cleared by the helper, it would first have to come back from this core (as much as
      // 7 % of the render's CPU time when the threads run on different cores).
      clearMix(batch);
      if (helped) handoff.summed();
      if (auto status = stage_ ? writeStretched(write) : write(bytes_.data(), n - skip); !status) {
        return status;
      }
    }
    if (!stage_) return {};
    stage_->finish();
    return writeStretched(write);
  }

  // Hands on what the stretcher has made so far, through the master stage.
  template <typename Write>
  Status writeStretched(Write& write) {
    while (stage_->available() > 0) {
      const std::int64_t n = stage_->take(stretched_);
      encodePCM16(std::span<const double>(stretched_).first(static_cast<std::size_t>(2 * n)),
                  bytes_.data());
      if (auto status = write(bytes_.data(), n); !status) return status;
    }
    return {};
  }

  // Adds the jobs [first, last) into the batch's mix buffer, block by block, two tracks
  // at a time: two independent cascades side by side run nearly twice as fast as one after
  // the other, and add into the buffer in track order.
  Status mixTracks(std::size_t first, std::size_t last, std::int64_t batch) {
    const std::int64_t start = batch * kBatchFrames;
    const std::int64_t n = framesOf(batch);
    for (std::int64_t block = 0; block < n; block += kExportBlockFrames) {
      const std::int64_t count = std::min(kExportBlockFrames, n - block);
      const std::span<double> dst(mixOf(batch) + 2 * block, static_cast<std::size_t>(2 * count));
      for (std::size_t k = first; k < last; k += 2) {
        auto one = trackBlock(jobs_[k], dst, start + block, count);
        if (!one) return support::fail(std::move(one.error()));
        if (k + 1 < last) {
          auto two = trackBlock(jobs_[k + 1], dst, start + block, count);
          if (!two) return support::fail(std::move(two.error()));
          mixTrackPairSamples(*one, *two);
        } else {
          mixTrackSamples(one->dst, one->src, *one->lowLeft, *one->midLeft, *one->highLeft,
                          one->gains, *one->lowRight, *one->midRight, *one->highRight);
        }
      }
    }
    return {};
  }

  // One export block of a job, its frames [frame, frame + count), to be added into `dst`.
  static support::Result<TrackMix> trackBlock(TrackJob& job, std::span<double> dst,
                                              std::int64_t frame, std::int64_t count) {
    auto src = job.source->block(frame, count);
    if (!src) return support::fail(std::move(src.error()));
    return TrackMix{dst,           *src,          job.gains,     &job.lowLeft,  &job.midLeft,
                    &job.highLeft, &job.lowRight, &job.midRight, &job.highRight};
  }

  std::int64_t frames_;
  std::int64_t first_;          // the first frame handed on
  std::size_t helperJobs_ = 0;  // the jobs a helper thread mixes: the first ones
  std::int64_t slots_ = 1;      // mix buffers in the ring
  std::vector<TrackJob> jobs_;
  std::vector<double> mixes_;
  std::vector<std::uint8_t> bytes_;
  std::optional<TempoStage> stage_;  // none at speed 1 and key 0
  std::vector<double> stretched_;    // a batch's worth of the stretcher's output
};

}  // namespace

RenderTrack renderTrackOf(TrackSource* source, const TrackSettings& settings,
                          std::int64_t sampleRate) {
  RenderTrack track;
  track.Source = source;
  track.Gain = settings.Gain;
  track.Muted = settings.Muted;
  track.Solo = settings.Solo;
  track.Pan = clampPan(settings.Pan);
  const std::pair<Biquad*, Biquad*> sections[] = {{&track.LowShelf, &track.lowShelfRight},
                                                  {&track.MidPeak, &track.midPeakRight},
                                                  {&track.HighShelf, &track.highShelfRight}};
  for (const EQBand band : kEQBands) {
    if (const auto& asked = settings.band(band)) {
      const auto [left, right] = sections[static_cast<std::size_t>(band)];
      designBandSections(band, sampleRate, *asked, *left, *right);
    }
  }
  return track;
}

Status checkRenderSize(std::int64_t sampleRate, std::int64_t frames) {
  if (sampleRate < 1 || sampleRate > kMaxExportSampleRate) {
    return support::fail("invalid sample rate " + std::to_string(sampleRate));
  }
  if (frames < 1) return support::fail("invalid frame count " + std::to_string(frames));
  if (frames > kMaxExportFrames) {
    return support::fail("mix of " + std::to_string(frames) +
                         " frames is too long for a wav file (at most " +
                         std::to_string(kMaxExportFrames) + ")");
  }
  return {};
}

std::int64_t renderedLength(std::int64_t frames, const TempoSettings& tempo,
                            std::int64_t sampleRate) {
  return tempo.isOriginal() ? frames : stretchedStreamLength(frames, tempo.Speed, sampleRate);
}

Status renderMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                    std::span<const RenderTrack> tracks, const ExportProgress& progress,
                    const RenderHooks& hooks, TempoSettings tempo, CountIn countIn) {
  return renderMixRangeWAV(path, sampleRate, frames, FrameRange{0, frames}, tracks, progress, hooks,
                           tempo, countIn);
}

Status renderMixRangeWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                         FrameRange range, std::span<const RenderTrack> tracks,
                         const ExportProgress& progress, const RenderHooks& hooks,
                         TempoSettings tempo, CountIn countIn) {
  if (auto status = checkTempo(tempo); !status) return status;
  if (auto status = checkRenderSize(sampleRate, range.Count); !status) return status;
  const std::int64_t length = countIn.frames() + renderedLength(range.Count, tempo, sampleRate);
  if (auto status = checkRenderSize(sampleRate, length); !status) return status;
  if (range.First < 0 || range.First > frames - range.Count) {
    return support::fail("frames " + std::to_string(range.First) + " to " +
                         std::to_string(range.First + range.Count) + " lie outside the mix's " +
                         std::to_string(frames));
  }

  // The buffers come before the file, so that running out of memory touches nothing.
  std::optional<MixRenderer> renderer;
  std::optional<ClickTrack> clicks;
  try {
    if (hooks.at) hooks.at(RenderStep::Allocate);
    renderer.emplace(sampleRate, range, tracks, tempo);
    if (countIn.frames() > 0) clicks.emplace(sampleRate);
  } catch (...) {
    return support::fail(renderError(std::current_exception()));
  }

  // Closed on every way out; an error of closing is not reported, the data is written.
  const support::FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return support::failWrap("create export file", support::systemError(errno));
  const int fd = file.get();
  if (auto status = writeWAVHeader(fd, sampleRate, length); !status) return status;
  std::int64_t written = 0;
  const auto write = [&](const std::uint8_t* bytes, std::int64_t n) -> Status {
    if (n == 0) return {};
    if (auto out = support::writeFull(fd, bytes, static_cast<std::size_t>(4 * n)); !out) {
      return support::failWrap("write wav data", support::systemError(out.error()));
    }
    written += n;
    if (progress) progress(written);
    return {};
  };
  if (clicks) {
    if (auto status = renderer->writeCountIn(*clicks, countIn, write); !status) return status;
  }
  auto rendered = renderer->run(write, hooks);
  if (!rendered) return rendered;
  // The header was written first; the data must be what it announced.
  if (written != length) {
    return support::fail("render mix: made " + std::to_string(written) + " frames of " +
                         std::to_string(length));
  }
  return {};
}

}  // namespace corvane::audioengine
