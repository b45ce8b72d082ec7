#include "shell/gtk_thread.h"

#include <glib.h>

namespace corvane::shell {

struct GtkThread::Task {
  std::shared_ptr<GtkThread> thread;
  std::function<void()> run;
};

void GtkThread::open() {
  owner_ = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  phase_ = Phase::running;
}

void GtkThread::close() {
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::ended;
  }
  // Every queued task is an idle source, always ready, so each iteration makes progress
  // and none blocks.
  while (queued_.load() > 0) g_main_context_iteration(nullptr, FALSE);
}

bool GtkThread::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::running) return false;
  ++queued_;
  // Idle sources rather than g_main_context_invoke: that would run the task at once when
  // called on the GTK thread, under this lock.
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkThread::runTask,
                  new Task{shared_from_this(), std::move(task)}, &GtkThread::dropTask);
  return true;
}

GtkThread::Phase GtkThread::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

bool GtkThread::isCurrent() const {
  return owner_.load() == std::this_thread::get_id();
}

int GtkThread::runTask(void* task) {
  try {
    static_cast<Task*>(task)->run();
  } catch (...) {
    // An exception must not unwind through the main loop's C frames; the tasks report
    // their own failures, so there is nothing left to tell.
  }
  return G_SOURCE_REMOVE;
}

void GtkThread::dropTask(void* task) {
  auto* owned = static_cast<Task*>(task);
  std::shared_ptr<GtkThread> thread = std::move(owned->thread);
  delete owned;
  --thread->queued_;
}

}  // namespace corvane::shell
