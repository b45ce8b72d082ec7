#include "audioengine/output/silent_output.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::audioengine {

namespace {

using Clock = std::chrono::steady_clock;

class silentPlayer final : public OutputPlayer {
 public:
  silentPlayer(ByteSource& source, std::int64_t sampleRate, int channelCount)
      : source(source),
        bytesPerSecond(std::max<std::int64_t>(1, sampleRate) * std::max(1, channelCount) * 2),
        scratch(kPeriodBytes),
        thread([this] { consume(); }) {}
  ~silentPlayer() override {
    close();
    thread.join();
  }

  std::optional<support::Error> error() const override { return std::nullopt; }
  bool setBufferSize(std::int64_t) override { return false; }
  void start() override {
    std::lock_guard lock(mu);
    started = true;
    wake.notify_all();
  }
  void pause() override {
    std::lock_guard lock(mu);
    started = false;
    wake.notify_all();
  }
  void reset() override {
    std::lock_guard lock(mu);
    unplayed = 0;
    wake.notify_all();
  }
  std::int64_t unplayedBytes() const override {
    std::lock_guard lock(mu);
    return unplayed;
  }
  void close() override {
    std::lock_guard lock(mu);
    closed = true;
    wake.notify_all();
  }

 private:
  static constexpr std::int64_t kPeriodBytes = 1024;

  void consume() {
    bool running = false;
    Clock::time_point due;
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return closed || started; });
      if (closed) return;
      // The source may block while empty; our lock must not be held meanwhile, since the
      // engine asks for the unplayed count while it waits for us to make room.
      lock.unlock();
      const Pull pulled = source.Read(scratch);
      lock.lock();
      if (pulled.bytes == 0) {  // the source is closed for good
        wake.wait(lock, [&] { return closed; });
        return;
      }
      // Taken and counted as unplayed in one step under our lock; a halt since the read
      // leaves the bytes to the source, which has dropped them.
      if (closed || !source.Take(pulled, pulled.bytes)) continue;
      const std::int64_t n = pulled.bytes;
      unplayed = n;
      if (!running) {
        running = true;
        due = Clock::now();
      }
      due += std::chrono::nanoseconds(n * 1'000'000'000 / bytesPerSecond);
      // The period "plays" until its due time; a pause or close cuts it short.
      if (wake.wait_until(lock, due, [&] { return closed || !started; })) running = false;
      unplayed = 0;
    }
  }

  ByteSource& source;
  const std::int64_t bytesPerSecond;
  std::vector<std::uint8_t> scratch;
  mutable std::mutex mu;
  std::condition_variable wake;
  bool started = false;
  bool closed = false;
  std::int64_t unplayed = 0;
  std::thread thread;  // last: starts once everything above exists
};

class silentContext final : public OutputContext {
 public:
  explicit silentContext(OutputOptions options) : options(options) {}
  void waitReady() override {}
  std::optional<support::Error> error() const override { return std::nullopt; }
  std::unique_ptr<OutputPlayer> newPlayer(ByteSource& source) override {
    return std::make_unique<silentPlayer>(source, options.sampleRate, options.channelCount);
  }

 private:
  OutputOptions options;
};

}  // namespace

OutputFactory silentOutputFactory() {
  return [](const OutputOptions& options) -> support::Result<std::unique_ptr<OutputContext>> {
    return std::make_unique<silentContext>(options);
  };
}

}  // namespace corvane::audioengine
