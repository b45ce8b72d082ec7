// Where the shell's work runs: the window's thread (the one that runs the GTK main loop)
// and a bounded pool of worker threads for work that may wait (page calls, dropped files).
// Work is accepted only while the application runs. When it ends, what was handed to the
// window's thread still runs (close() drains it), so a thread that waits for its work to be
// done is always answered; worker jobs not yet started are dropped, and those still running
// are named, so the exit can say what it abandoned.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_safety.h"

namespace corvane::shell {

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  enum class Phase { notStarted, running, ended };

  // Beyond `maxWorkers` busy workers, jobs wait in order for one to come free: a page that
  // keeps calling a stuck service cannot make the program start threads without end.
  explicit Dispatcher(std::size_t maxWorkers = 16);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // On the window's thread, before the main loop runs: accept work from now on.
  void open() EXCLUDES(mutex_);
  // On the window's thread, after the main loop: refuse new work, run every task accepted
  // for the window's thread, drop the worker jobs that have not started.
  void close() EXCLUDES(mutex_);

  // Queues `task` for the window's thread; false (and `task` dropped) unless running.
  bool toWindow(std::function<void()> task) EXCLUDES(mutex_);
  // Runs `job` on a worker thread; `label` names it while it runs ("call
  // main.MixerService.Play"). False (and `job` dropped) unless running.
  bool toWorker(std::string label, std::function<void()> job) EXCLUDES(mutex_);

  // The labels of the worker jobs running now.
  std::vector<std::string> busyWith() const;

  Phase phase() const EXCLUDES(mutex_);
  bool onWindowThread() const;

 private:
  struct Pool;
  struct WindowTask;
  static int runWindowTask(void* task);
  static void dropWindowTask(void* task);

  mutable support::Mutex mutex_;
  Phase phase_ GUARDED_BY(mutex_) = Phase::notStarted;
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> queued_{0};
  // Shared with the workers, which may outlive the dispatcher while a job still runs.
  std::shared_ptr<Pool> pool_;
};

}  // namespace corvane::shell
