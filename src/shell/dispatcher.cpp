#include "shell/dispatcher.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <utility>

#include "support/log.h"

namespace corvane::shell {

struct Dispatcher::Pool {
  struct Job {
    std::string label;
    std::function<void()> run;
  };

  explicit Pool(std::size_t maxWorkers) : maxWorkers(maxWorkers == 0 ? 1 : maxWorkers) {}

  // A worker's life: take jobs until the pool closes and nothing is left to take.
  static void work(const std::shared_ptr<Pool>& pool, std::size_t slot) {
    Pool& self = *pool;
    support::UniqueLock lock(self.mutex);
    for (;;) {
      while (!self.closed && self.jobs.empty()) self.ready.wait(self.mutex);
      if (self.jobs.empty()) break;  // closed
      Job job = std::move(self.jobs.front());
      self.jobs.pop_front();
      self.labels[slot] = job.label;
      --self.idle;
      lock.unlock();
      try {
        job.run();
      } catch (...) {
        // Jobs report their own failures; an exception must not end the thread's process.
      }
      job.run = nullptr;  // what the job holds goes before the next one starts
      lock.lock();
      self.labels[slot].clear();
      ++self.idle;
    }
    --self.idle;
    self.labels[slot].clear();
  }

  const std::size_t maxWorkers;
  support::Mutex mutex;
  std::condition_variable_any ready;
  std::deque<Job> jobs GUARDED_BY(mutex);
  std::vector<std::string> labels GUARDED_BY(mutex);  // one per worker started: what it runs now
  std::size_t idle GUARDED_BY(mutex) = 0;
  bool closed GUARDED_BY(mutex) = false;
};

struct Dispatcher::WindowTask {
  std::shared_ptr<Dispatcher> dispatcher;
  std::function<void()> run;
};

Dispatcher::Dispatcher(std::size_t maxWorkers) : pool_(std::make_shared<Pool>(maxWorkers)) {}

Dispatcher::~Dispatcher() {
  support::MutexLock lock(pool_->mutex);
  pool_->closed = true;
  pool_->jobs.clear();
  pool_->ready.notify_all();
}

void Dispatcher::open() {
  owner_ = std::this_thread::get_id();
  support::MutexLock lock(mutex_);
  phase_ = Phase::running;
}

void Dispatcher::close() {
  {
    support::MutexLock lock(mutex_);
    phase_ = Phase::ended;
  }
  std::deque<Pool::Job> dropped;
  {
    support::MutexLock lock(pool_->mutex);
    pool_->closed = true;
    dropped.swap(pool_->jobs);
    pool_->ready.notify_all();
  }
  dropped.clear();  // outside the lock: a job's captures may do anything when they go
  // Every queued window task is an idle source, always ready, so each iteration makes
  // progress and none blocks.
  while (queued_.load() > 0) g_main_context_iteration(nullptr, FALSE);
}

bool Dispatcher::toWindow(std::function<void()> task) {
  support::MutexLock lock(mutex_);
  if (phase_ != Phase::running) return false;
  ++queued_;
  // Idle sources rather than g_main_context_invoke: that would run the task at once when
  // called on the window's thread, under this lock.
  g_idle_add_full(G_PRIORITY_DEFAULT, &Dispatcher::runWindowTask,
                  new WindowTask{shared_from_this(), std::move(task)}, &Dispatcher::dropWindowTask);
  return true;
}

bool Dispatcher::toWorker(std::string label, std::function<void()> job) {
  {
    support::MutexLock lock(mutex_);
    if (phase_ != Phase::running) return false;
  }
  support::MutexLock lock(pool_->mutex);
  if (pool_->closed) return false;
  pool_->jobs.push_back(Pool::Job{std::move(label), std::move(job)});
  if (pool_->idle < pool_->jobs.size() && pool_->labels.size() < pool_->maxWorkers) {
    const std::size_t slot = pool_->labels.size();
    try {
      std::thread(&Pool::work, pool_, slot).detach();
      pool_->labels.emplace_back();
      ++pool_->idle;
    } catch (const std::system_error& error) {
      // The workers already running take the job in their turn; without any, nothing will.
      if (pool_->labels.empty()) {
        pool_->jobs.pop_back();
        support::logLine(std::string("shell: cannot start a worker: ") + error.what());
        return false;
      }
    }
  }
  pool_->ready.notify_one();
  return true;
}

std::vector<std::string> Dispatcher::busyWith() const {
  support::MutexLock lock(pool_->mutex);
  std::vector<std::string> busy;
  for (const std::string& label : pool_->labels) {
    if (!label.empty()) busy.push_back(label);
  }
  return busy;
}

Dispatcher::Phase Dispatcher::phase() const {
  support::MutexLock lock(mutex_);
  return phase_;
}

bool Dispatcher::onWindowThread() const {
  return owner_.load() == std::this_thread::get_id();
}

int Dispatcher::runWindowTask(void* task) {
  try {
    static_cast<WindowTask*>(task)->run();
  } catch (...) {
    // An exception must not unwind through the main loop's C frames; the tasks report
    // their own failures, so there is nothing left to tell.
  }
  return G_SOURCE_REMOVE;
}

void Dispatcher::dropWindowTask(void* task) {
  auto* owned = static_cast<WindowTask*>(task);
  std::shared_ptr<Dispatcher> dispatcher = std::move(owned->dispatcher);
  delete owned;
  --dispatcher->queued_;
}

}  // namespace corvane::shell
