#include "audioengine/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "audioengine/mixing.h"
#include "audioengine/system_error.h"

namespace corvane::audioengine {

using support::Error;
using support::Status;

namespace {

// The largest sample rate whose byte rate (4 x rate) fits the header's 32-bit field.
constexpr std::int64_t kMaxExportSampleRate = 0xFFFFFFFFLL / 4;

// Blocks rendered between two hand-overs of the render threads: large enough that the
// hand-overs cost little, small enough that the per-track buffers stay in the cache.
constexpr std::int64_t kBlocksPerBatch = 8;
constexpr std::int64_t kBatchFrames = kExportBlockFrames * kBlocksPerBatch;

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
// and a buffer that receives its filtered, scaled samples for the current batch.
struct TrackJob {
  const double* samples;
  double gain;
  Biquad lowLeft, midLeft, highLeft, lowRight, midRight, highRight;
  std::vector<double> contribution;
};

// Renders the mix batch by batch on one or two threads. Each track's filters run on one
// thread for the whole render, since their memory carries from block to block; the mix is
// then summed in track order, so the result is the same as one thread adding the tracks
// into one buffer. The filters run once per export block, so anything they log is logged
// per block, as with one thread.
class MixRenderer {
 public:
  MixRenderer(std::int64_t frames, std::span<const ExportTrack> tracks) : frames_(frames) {
    for (const ExportTrack& track : tracks) {
      if (track.Muted || track.Gain == 0) continue;
      jobs_.push_back(
          TrackJob{track.Samples->data(), track.Gain, track.LowShelf.ResetStateCopy(),
                   track.MidPeak.ResetStateCopy(), track.HighShelf.ResetStateCopy(),
                   track.lowShelfRight.ResetStateCopy(), track.midPeakRight.ResetStateCopy(),
                   track.highShelfRight.ResetStateCopy(), std::vector<double>(2 * kBatchFrames)});
    }
    bytes_.resize(4 * kBatchFrames);
  }

  // Renders every batch and hands its bytes to `write`, which returns the errno of a
  // failed write; the render stops at the first failure.
  template <typename Write>
  std::optional<int> run(Write&& write) {
    int threads = 1;
    if (jobs_.size() >= 2 && frames_ > kBatchFrames && std::thread::hardware_concurrency() > 1) {
      threads = 2;
    }
    std::optional<std::barrier<>> handOver;
    handOver.emplace(threads);
    std::atomic<bool> stopped = false;
    std::optional<int> failure;
    auto work = [&](int worker) {
      for (std::int64_t start = 0; start < frames_; start += kBatchFrames) {
        const std::int64_t n = std::min(kBatchFrames, frames_ - start);
        if (!stopped.load()) filterTracks(start, n, worker, threads);
        handOver->arrive_and_wait();
        if (stopped.load()) return;
        sumAndConvert(n, worker, threads);
        handOver->arrive_and_wait();
        // The second thread goes on filtering the next batch while the first one writes:
        // filtering touches only the track buffers, which the sum above is done with.
        if (worker == 0) {
          failure = write(start, n, bytes_.data());
          if (failure) stopped = true;
        }
      }
    };
    std::optional<std::jthread> helper;
    if (threads == 2) {
      try {
        helper.emplace(work, 1);
      } catch (const std::system_error&) {
        // No second thread: this one renders alone, and waits for no partner.
        threads = 1;
        handOver.emplace(1);
      }
    }
    work(0);
    return failure;
  }

 private:
  void filterTracks(std::int64_t start, std::int64_t n, int worker, int threads) {
    for (std::size_t k = static_cast<std::size_t>(worker); k < jobs_.size();
         k += static_cast<std::size_t>(threads)) {
      TrackJob& job = jobs_[k];
      for (std::int64_t block = 0; block < n; block += kExportBlockFrames) {
        const std::int64_t count = std::min(kExportBlockFrames, n - block);
        std::span<double> dst(job.contribution.data() + 2 * block, 2 * count);
        std::fill(dst.begin(), dst.end(), 0.0);
        std::span<const double> src(job.samples + 2 * (start + block), 2 * count);
        mixTrackSamples(dst, src, job.lowLeft, job.midLeft, job.highLeft, job.gain, job.lowRight,
                        job.midRight, job.highRight);
      }
    }
  }

  // Adds the tracks' contributions in track order, starting from 0 as the mix buffer
  // does, and converts. Each thread takes its own half of the samples.
  void sumAndConvert(std::int64_t n, int worker, int threads) {
    const std::int64_t values = 2 * n;
    const std::int64_t share = (values / threads + 1) & ~std::int64_t{1};
    const std::int64_t first = std::min(values, share * worker);
    const std::int64_t last = worker == threads - 1 ? values : std::min(values, first + share);
    std::uint8_t* out = bytes_.data();
    for (std::int64_t i = first; i < last; ++i) {
      double sum = 0.0;
      for (const TrackJob& job : jobs_) sum = sum + job.contribution[i];
      const auto sample = static_cast<std::uint16_t>(floatToPCM16(sum));
      out[2 * i] = static_cast<std::uint8_t>(sample);
      out[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
  }

  std::int64_t frames_;
  std::vector<TrackJob> jobs_;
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
    return support::failWrap("write wav header", systemError(*err));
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
    return support::failWrap("render mix", systemError(ENOMEM));
  }

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return support::failWrap("create export file", systemError(errno));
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
  if (failure) return support::failWrap("write wav data", systemError(*failure));
  return {};
}

}  // namespace corvane::audioengine
