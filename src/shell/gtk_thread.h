// Hands work from any thread to the thread that runs the GTK main loop. Work is accepted
// only while the application runs; what was accepted before it ends still runs (close()
// drains it), so a thread that waits for its work to be done is always answered.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane::shell {

class GtkThread : public std::enable_shared_from_this<GtkThread> {
 public:
  enum class Phase { notStarted, running, ended };

  // On the GTK thread, before the main loop runs: accept work from now on.
  void open();
  // On the GTK thread, after the main loop: refuse new work and run everything accepted.
  void close();

  // Queues `task` for the GTK thread; false (and `task` dropped) unless running.
  bool post(std::function<void()> task);

  Phase phase() const;
  bool isCurrent() const;

 private:
  struct Task;
  static int runTask(void* task);
  static void dropTask(void* task);

  mutable std::mutex mutex_;
  Phase phase_ = Phase::notStarted;  // guarded by mutex_
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> queued_{0};
};

}  // namespace corvane::shell
