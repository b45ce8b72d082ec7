#include "audioengine/session_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "audioengine/wav_reader.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Error;
using support::Result;

std::optional<Error> sessionMismatch(const std::string& name, std::int64_t sampleRate,
                                     std::int64_t frames, std::int64_t expectedRate,
                                     std::int64_t expectedFrames) {
  if (sampleRate != expectedRate) {
    return Error(name + " has sample rate " + std::to_string(sampleRate) + ", expected " +
                 std::to_string(expectedRate));
  }
  if (frames != expectedFrames) {
    return Error(name + " has " + std::to_string(frames) + " frames, expected " +
                 std::to_string(expectedFrames));
  }
  return std::nullopt;
}

namespace {

// The stems of one load, read by up to two threads at once: each takes the next path not
// yet taken. A failure stops every path after it from being started, so the files after
// the first failure in path order are not read (those already under way are finished and
// dropped).
class ParallelLoad {
 public:
  explicit ParallelLoad(const std::vector<std::string>& paths)
      : paths_(paths), stems_(paths.size()) {}

  void run() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>(paths_.size(), std::min(cores, 2u)) - 1;
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // this thread reads them all instead
      }
    }
    work();
  }

  // The stems in path order, or the first failure in path order.
  Result<SessionData> session() {
    SessionData session;
    session.Tracks.reserve(paths_.size());
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      Result<StemData>& stem = *stems_[i];
      if (!stem) return support::fail(std::move(stem.error()));
      if (i == 0) {
        session.SampleRate = stem->SampleRate;
        session.Frames = stem->Frames;
      }
      if (auto mismatch = sessionMismatch(stem->Name, stem->SampleRate, stem->Frames,
                                          session.SampleRate, session.Frames)) {
        return support::fail(std::move(*mismatch));
      }
      session.Tracks.push_back(std::move(*stem));
    }
    return session;
  }

 private:
  void work() {
    StemReader reader;
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= paths_.size() || i > firstFailure_.load()) return;
      Result<StemData> stem = readOne(reader, i);
      std::lock_guard lock(mutex_);
      stems_[i] = std::move(stem);
      noteFailures();
    }
  }

  Result<StemData> readOne(StemReader& reader, std::size_t i) {
    try {
      return reader.read(paths_[i], static_cast<std::int64_t>(i));
    } catch (const std::bad_alloc&) {
      return support::failWrap("load stems", support::systemError(ENOMEM));
    }
  }

  // Under the lock: the stems read so far that fail, or that differ from the first
  // stem, lower the bound past which no path is started.
  void noteFailures() {
    for (std::size_t i = 0; i < stems_.size() && i < firstFailure_.load(); ++i) {
      if (!stems_[i]) continue;
      const Result<StemData>& stem = *stems_[i];
      bool failed = !stem.has_value();
      if (!failed && i > 0 && stems_[0] && stems_[0]->has_value()) {
        const StemData& first = **stems_[0];
        failed = stem->SampleRate != first.SampleRate || stem->Frames != first.Frames;
      }
      if (failed) firstFailure_.store(i);
    }
  }

  const std::vector<std::string>& paths_;
  std::vector<std::optional<Result<StemData>>> stems_;
  std::mutex mutex_;
  std::atomic<std::size_t> next_ = 0;
  std::atomic<std::size_t> firstFailure_ = SIZE_MAX;
};

}  // namespace

Result<SessionData> LoadSession(const std::vector<std::string>& paths) {
  if (paths.empty()) return support::fail("no stems selected");
  try {
    ParallelLoad load(paths);
    load.run();
    return load.session();
  } catch (const std::bad_alloc&) {
    return support::failWrap("load stems", support::systemError(ENOMEM));
  }
}

}  // namespace corvane::audioengine
