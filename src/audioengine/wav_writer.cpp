#include "audioengine/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "audioengine/mixing.h"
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

void putLE(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes all of `bytes` with one write call (repeated only if the system writes less than
// asked without an error); the errno of a failure.
std::optional<int> writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// One audible track of the render: its samples, its gain, its own copies of the sections
// and the buffers that receive its filtered, scaled samples, one batch each.
struct TrackJob {
  const double* samples;
  double gain;
  Biquad lowLeft, midLeft, highLeft, lowRight, midRight, highRight;
  std::vector<double> contribution;  // `slots` batches of 2 x kBatchFrames values

  double* slot(std::int64_t batch, std::int64_t slots) {
    return contribution.data() + (batch % slots) * 2 * kBatchFrames;
  }
};

// Renders the mix batch by batch. With two threads, a helper filters the first half of
// the audible tracks and runs up to kAheadBatches batches ahead, while the calling thread
// filters the other half, adds all tracks up and writes. Each track's filters run on one
// thread for the whole render, since their memory carries from block to block, and the
// mix is summed in track order starting from 0, so the result is the same as one thread
// adding the tracks into one buffer. The filters run once per export block, so anything
// they log is logged per block, as with one thread.
class MixRenderer {
 public:
  MixRenderer(std::int64_t frames, std::span<const ExportTrack> tracks) : frames_(frames) {
    std::int64_t audible = 0;
    for (const ExportTrack& track : tracks) audible += !track.Muted && track.Gain != 0;
    if (audible >= 2 && frames_ > kBatchFrames && std::thread::hardware_concurrency() > 1) {
      helperJobs_ = static_cast<std::size_t>((audible + 1) / 2);
    }
    for (const ExportTrack& track : tracks) {
      if (track.Muted || track.Gain == 0) continue;
      const std::int64_t slots = jobs_.size() < helperJobs_ ? kAheadBatches : 1;
      jobs_.push_back(
          TrackJob{track.Samples->data(), track.Gain, track.LowShelf.ResetStateCopy(),
                   track.MidPeak.ResetStateCopy(), track.HighShelf.ResetStateCopy(),
                   track.lowShelfRight.ResetStateCopy(), track.midPeakRight.ResetStateCopy(),
                   track.highShelfRight.ResetStateCopy(),
                   std::vector<double>(static_cast<std::size_t>(slots * 2 * kBatchFrames))});
    }
    contributions_.reserve(jobs_.size());
    sums_.resize(2 * kBatchFrames);
    bytes_.resize(4 * kBatchFrames);
  }

  // Renders every batch and hands its bytes to `write`, which returns the errno of a
  // failed write; the render stops at the first failure.
  template <typename Write>
  std::optional<int> run(Write&& write) {
    // Room for the extra release that tells a waiting helper to stop.
    std::counting_semaphore<2 * kAheadBatches> freeSlots(kAheadBatches), filledSlots(0);
    std::atomic<bool> stopped = false;
    std::optional<std::jthread> helper;
    if (helperJobs_ > 0) {
      try {
        helper.emplace([&] {
          for (std::int64_t batch = 0; batch * kBatchFrames < frames_; ++batch) {
            freeSlots.acquire();
            if (stopped.load()) return;
            filterTracks(0, helperJobs_, batch, kAheadBatches);
            filledSlots.release();
          }
        });
      } catch (const std::system_error&) {
        helperJobs_ = 0;  // no second thread: this one filters every track
      }
    }
    const std::size_t ownFirst = helper ? helperJobs_ : 0;
    for (std::int64_t batch = 0; batch * kBatchFrames < frames_; ++batch) {
      filterTracks(ownFirst, jobs_.size(), batch, 1);
      if (helper) filledSlots.acquire();
      const std::int64_t start = batch * kBatchFrames;
      const std::int64_t n = std::min(kBatchFrames, frames_ - start);
      sumAndConvert(batch, n);
      if (helper) freeSlots.release();
      if (auto failure = write(start, n, bytes_.data())) {
        stopped = true;
        if (helper) freeSlots.release();  // a helper waiting for a slot sees the stop
        return failure;
      }
    }
    return std::nullopt;
  }

 private:
  std::int64_t slotsOf(std::size_t job) const { return job < helperJobs_ ? kAheadBatches : 1; }

  // Filters the jobs [first, last) for one batch, two at a time: two independent cascades
  // side by side run nearly twice as fast as one after the other.
  void filterTracks(std::size_t first, std::size_t last, std::int64_t batch, std::int64_t slots) {
    const std::int64_t start = batch * kBatchFrames;
    const std::int64_t n = std::min(kBatchFrames, frames_ - start);
    for (std::int64_t block = 0; block < n; block += kExportBlockFrames) {
      const std::int64_t count = std::min(kExportBlockFrames, n - block);
      for (std::size_t k = first; k < last; k += 2) {
        const TrackMix one = blockOf(jobs_[k], batch, slots, start + block, block, count);
        if (k + 1 < last) {
          mixTrackPairSamples(one,
                              blockOf(jobs_[k + 1], batch, slots, start + block, block, count));
        } else {
          mixTrackSamples(one.dst, one.src, *one.lowLeft, *one.midLeft, *one.highLeft, one.gain,
                          *one.lowRight, *one.midRight, *one.highRight);
        }
      }
    }
  }

  // One export block of a job: its frames [frame, frame + count) into the zeroed values of
  // its batch slot from `offset` on.
  static TrackMix blockOf(TrackJob& job, std::int64_t batch, std::int64_t slots, std::int64_t frame,
                          std::int64_t offset, std::int64_t count) {
    std::span<double> dst(job.slot(batch, slots) + 2 * offset, 2 * count);
    std::fill(dst.begin(), dst.end(), 0.0);
    return TrackMix{dst,           std::span<const double>(job.samples + 2 * frame, 2 * count),
                    job.gain,      &job.lowLeft,
                    &job.midLeft,  &job.highLeft,
                    &job.lowRight, &job.midRight,
                    &job.highRight};
  }

  // Adds the tracks' contributions in track order, starting from 0 as the mix buffer
  // does, and converts to 16-bit little-endian samples.
  void sumAndConvert(std::int64_t batch, std::int64_t n) {
    contributions_.clear();
    for (std::size_t k = 0; k < jobs_.size(); ++k) {
      contributions_.push_back(jobs_[k].slot(batch, slotsOf(k)));
    }
    double* sums = sums_.data();
    std::fill_n(sums, 2 * n, 0.0);
    for (const double* contribution : contributions_) {
      for (std::int64_t i = 0; i < 2 * n; ++i) sums[i] = sums[i] + contribution[i];
    }
    encodePCM16(std::span(sums_).first(static_cast<std::size_t>(2 * n)), bytes_.data());
  }

  std::int64_t frames_;
  std::size_t helperJobs_ = 0;  // the jobs a helper thread filters: the first ones
  std::vector<TrackJob> jobs_;
  std::vector<const double*> contributions_;
  std::vector<double> sums_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

Status writeWAVHeader(int fd, std::int64_t sampleRate, std::int64_t frames) {
  std::uint8_t header[44];
  const auto dataBytes = static_cast<std::uint32_t>(4 * frames);
  std::memcpy(header, "RIFF", 4);
  putLE(header + 4, 36 + dataBytes, 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  putLE(header + 16, 16, 4);
  putLE(header + 20, 1, 2);  // PCM
  putLE(header + 22, 2, 2);  // channels
  putLE(header + 24, static_cast<std::uint32_t>(sampleRate), 4);
  putLE(header + 28, static_cast<std::uint32_t>(4 * sampleRate), 4);
  putLE(header + 32, 4, 2);   // block align
  putLE(header + 34, 16, 2);  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putLE(header + 40, dataBytes, 4);
  if (auto err = writeAll(fd, header, sizeof header)) {
    return support::failWrap("write wav header", support::systemError(*err));
  }
  return {};
}

Status WriteMixWAV(const std::string& path, std::int64_t sampleRate, std::int64_t frames,
                   std::span<const ExportTrack> tracks, const ExportProgress& progress) {
  if (sampleRate < 1 || sampleRate > kMaxExportSampleRate) {
    return support::fail("invalid sample rate " + std::to_string(sampleRate));
  }
  if (frames < 1) return support::fail("invalid frame count " + std::to_string(frames));
  if (frames > kMaxExportFrames) {
    return support::fail("mix of " + std::to_string(frames) +
                         " frames is too long for a wav file (at most " +
                         std::to_string(kMaxExportFrames) + ")");
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const auto held = tracks[k].Samples ? tracks[k].Samples->size() / 2 : 0;
    if (held < static_cast<std::size_t>(frames)) {
      return support::fail("track " + std::to_string(k) + " holds " + std::to_string(held) +
                           " frames, fewer than the mix's " + std::to_string(frames));
    }
  }

  // The buffers come before the file, so that running out of memory touches nothing.
  std::optional<MixRenderer> renderer;
  try {
    renderer.emplace(frames, tracks);
  } catch (const std::bad_alloc&) {
    return support::failWrap("render mix", support::systemError(ENOMEM));
  }

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return support::failWrap("create export file", support::systemError(errno));
  if (auto status = writeWAVHeader(fd, sampleRate, frames); !status) {
    ::close(fd);
    return status;
  }
  const auto failure =
      renderer->run([&](std::int64_t start, std::int64_t n, const std::uint8_t* bytes) {
        for (std::int64_t block = 0; block < n; block += kExportBlockFrames) {
          const std::int64_t count = std::min(kExportBlockFrames, n - block);
          if (auto err = writeAll(fd, bytes + 4 * block, static_cast<std::size_t>(4 * count))) {
            return std::optional<int>(err);
          }
        }
        if (progress) progress(start + n);
        return std::optional<int>();
      });
  ::close(fd);  // the data is written; an error of closing is not reported
  if (failure) return support::failWrap("write wav data", support::systemError(*failure));
  return {};
}

}  // namespace corvane::audioengine
